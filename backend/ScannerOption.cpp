// The notifications every option family sends the same way.

#include "backend/ScannerOption.hpp"

void ScannerOption::callBack()
{
    if (callback)
        callback(*this);
    listenerCallBack();
}

void ScannerOption::listenerCallBack()
{
    if (listenerCallback)
        listenerCallback(*this);
}
