// Sliders, steppers, progress indicators and colour wells.

#include "platform/ui/ValueControls.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

namespace platform {

namespace {

// Clamps or steps the number a control holds and reports the change. Setters work under the
// object's lock, with NaN falling to the lower limit. User gestures first check the thread and the
// enabled flag, then change the value and send the action after the lock is released, so the
// action can read the control.
double clampInto(double v, double low, double high)
{
    return std::isnan(v) ? low : std::clamp(v, low, high);
}

}  // namespace

RangeControl::RangeControl(double low, double high)
{
    setLimits(low, high);
}

void RangeControl::setLimits(double low, double high)
{
    const ChangeNotice notice{this};
    // NaN has to go before the comparison, which it would make false: (10, NaN) becomes (10, 0)
    // and is then swapped to (0, 10).
    low = std::isnan(low) ? 0 : low;
    high = std::isnan(high) ? 0 : high;
    if (high < low)
        std::swap(low, high);
    std::lock_guard guard(lock);
    minimum = low;
    maximum = high;
    value = clampInto(value, minimum, maximum);
}

int RangeControl::intValue() const
{
    // Clamped before the cast because converting an out-of-range double to int is undefined; 3e9
    // gives INT_MAX, -2.9 gives -2.
    return int(std::clamp(std::trunc(doubleValue()), double(INT_MIN), double(INT_MAX)));
}

void RangeControl::setDoubleValue(double v)
{
    const ChangeNotice notice{this};
    std::lock_guard guard(lock);
    value = clampInto(v, minimum, maximum);
}

void RangeControl::stepLocked(double step, bool wraps)
{
    // Overshoot is dropped when wrapping: in 0 to 100, 95 plus 10 gives 0, not 5. Landing exactly
    // on a limit stays there.
    const double next = value + step;
    if (next > maximum)
        value = wraps ? minimum : maximum;
    else if (next < minimum)
        value = wraps ? maximum : minimum;
    else
        value = next;
}

void Slider::slideTo(double v)
{
    requireMainThread("dragging a slider");
    if (!isEnabled())
        return;
    setDoubleValue(v);
    sendAction();
}

void Stepper::step(int direction)
{
    const ChangeNotice notice{this};
    requireMainThread("clicking a stepper");
    if (!isEnabled())
        return;
    {
        std::lock_guard guard(lock);
        stepLocked(direction * stepSize, wraps);
    }
    sendAction();
}

void Stepper::clickUp()
{
    step(1);
}

void Stepper::clickDown()
{
    step(-1);
}

void ColorWell::pick(const Color& c)
{
    requireMainThread("picking a colour");
    if (!isEnabled())
        return;
    setColor(c);
    sendAction();
}

}  // namespace platform
