// The option classes of back-ends whose options are never active.

#include "backend/InactiveOptions.hpp"

const char* TitledChoiceOption::titleOfChoice(int index)
{
    return index >= 0 && std::size_t(index) < options.size() ? options[std::size_t(index)].c_str() : "";
}
