// The window operations of drawing surfaces.
//
// A surface reaches its window through a Renderer, and no window system
// exists yet: every surface is off-screen or a sub-clip, has no window, and
// these operations do nothing. resize in particular leaves an off-screen
// surface's memory and boxes as they are, so neither can outgrow the other.

#include "drawing/Vectorial.hpp"

void Vectorial::resize(int, int) {}
void Vectorial::move(int, int) {}
void Vectorial::resizeWindow(int, int) {}
void Vectorial::resizeMinMax(int, int, int, int) {}
void Vectorial::setInputPos(int, int, int, int) {}
void Vectorial::setDecoration(bool) {}
void Vectorial::setFloating(bool) {}
void Vectorial::setHidden(bool) {}
void Vectorial::grabPointer(bool) {}
void Vectorial::setTitle(const std::string&) {}

bool Vectorial::writeClip(const std::string&)
{
    return false;
}

std::string Vectorial::readClip()
{
    return std::string();
}

void Vectorial::update(int, int, int, int) {}
void Vectorial::sync() {}
