// Controls that hold one number or colour: sliders, steppers, progress
// indicators and colour wells.

#ifndef ONDREL_PLATFORM_UI_VALUE_CONTROLS_HPP
#define ONDREL_PLATFORM_UI_VALUE_CONTROLS_HPP

#include "platform/ui/View.hpp"

namespace platform {

// A value between a minimum and a maximum. A value set outside the limits is
// clamped into them, and so is the value when the limits change; a NaN value
// becomes the minimum, limits given in the wrong order are swapped.
class RangeControl : public Control
{
public:
    RangeControl(double minimum, double maximum);

    double minValue() const { return copyUnder(lock, minimum); }
    double maxValue() const { return copyUnder(lock, maximum); }
    void setLimits(double minimum, double maximum);
    double doubleValue() const { return copyUnder(lock, value); }
    float floatValue() const { return float(doubleValue()); }
    int intValue() const;  // truncated toward zero
    void setDoubleValue(double value);

protected:
    // Moves the value by `step` as a stepper does (caller holds `lock`).
    void stepLocked(double step, bool wraps);

private:
    double minimum = 0, maximum = 0, value = 0;
};

class Slider : public RangeControl
{
public:
    Slider(double minimum = 0, double maximum = 1) : RangeControl(minimum, maximum) {}

    // The user drags to `value` (main thread): set, then the action.
    void slideTo(double value);
};

// Steps its value by an increment; past a limit it stops there, or wraps
// around to the other limit when it wraps.
class Stepper : public RangeControl
{
public:
    Stepper(double minimum = 0, double maximum = 100, double increment = 1)
        : RangeControl(minimum, maximum), stepSize(increment)
    {
    }

    double increment() const { return copyUnder(lock, stepSize); }
    void setIncrement(double step) { assignNoting(this, lock, stepSize, step); }
    bool valueWraps() const { return copyUnder(lock, wraps); }
    void setValueWraps(bool wrapping) { assignNoting(this, lock, wraps, wrapping); }

    // The user's click on the upper or lower arrow (main thread); a disabled
    // stepper ignores it. The action follows.
    void clickUp();
    void clickDown();

private:
    void step(int direction);

    double stepSize;
    bool wraps = false;
};

// A bar, determinate or indeterminate, written from worker threads while
// pages are processed.
class ProgressIndicator : public RangeControl
{
public:
    ProgressIndicator() : RangeControl(0, 100) {}

    bool isIndeterminate() const { return copyUnder(lock, indeterminate); }
    void setIndeterminate(bool on) { assignNoting(this, lock, indeterminate, on); }
    bool isAnimating() const { return copyUnder(lock, animating); }
    void startAnimation() { assignNoting(this, lock, animating, true); }
    void stopAnimation() { assignNoting(this, lock, animating, false); }
    bool usesThreadedAnimation() const { return copyUnder(lock, threaded); }
    void setUsesThreadedAnimation(bool on) { assignNoting(this, lock, threaded, on); }

private:
    bool indeterminate = true;
    bool animating = false;
    bool threaded = false;
};

class ColorWell : public Control
{
public:
    Color color() const { return copyUnder(lock, value); }
    void setColor(const Color& color) { assignNoting(this, lock, value, color); }
    // The user picks a colour (main thread): set, then the action.
    void pick(const Color& color);

private:
    Color value{0, 0, 0, 1};
};

}  // namespace platform

#endif
