// Joining a back-end's page thread.

#include "backend/PageThread.hpp"

void joinPageThread(std::thread& thread, bool running, const std::function<void()>& cancel)
{
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // the thread ends on its own after the event
        return;
    }
    if (running)
        cancel();
    thread.join();
}
