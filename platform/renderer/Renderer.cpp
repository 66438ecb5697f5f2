// The base versions of the renderer and event-handler operations, and the
// process's root renderer.

#include "platform/renderer/Renderer.hpp"

#include <stdexcept>

// Supplies the fallback behaviour of the shared interface, so that a root or a window overrides
// only what it supports. Operations other than createWindow() are ignored or answer with a neutral
// value, without any error. The root pointer starts null, so its readers have to test it.
std::atomic<Renderer*> parent_renderer{nullptr};

void EventHandler::event(Renderer*, const Event&) {}
void EventHandler::resized(Renderer*, int, int, unsigned, unsigned, bool) {}
void EventHandler::shouldClose(Renderer*) {}
void EventHandler::idle(Renderer*, double) {}
void EventHandler::oom(Renderer*) {}

// Throws instead of answering null, so a caller cannot go on with a missing window.
Renderer* Renderer::createWindow(int, int, int, int, bool)
{
    throw std::invalid_argument("this renderer makes no windows");
}

// Returns at once, without serving any events.
int Renderer::run()
{
    return 0;
}

void Renderer::runLoop(double) {}
void Renderer::quit(int) {}
void Renderer::destroy() {}
void Renderer::move(int, int) {}
void Renderer::resize(int, int) {}
void Renderer::resizeMinMax(int, int, int, int) {}
void Renderer::resizeWindow(int, int) {}
void Renderer::setInputPos(int, int, int, int) {}
void Renderer::setTitle(const char*) {}
void Renderer::setHidden(bool) {}
void Renderer::setDecoration(bool) {}
void Renderer::setFloating(bool) {}
void Renderer::grabPointer(bool) {}
void Renderer::addTimer(TimerFunction, void*, double) {}
void Renderer::addCallback(int, CallbackFunction, void*) {}

void* Renderer::removeCallback(int)
{
    return nullptr;
}

// False tells the caller that the text was not stored.
bool Renderer::writeClip(const std::string&)
{
    return false;
}

std::string Renderer::readClip()
{
    return {};
}

void Renderer::update(int, int, int, int) {}
void Renderer::sync() {}

bool Renderer::removeTimer(void*)
{
    return false;
}
