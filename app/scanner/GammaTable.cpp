// Tone curves: a linear stretch between the black and white points, then
// brightness, an S-shaped contrast curve and the gamma exponent.
//
// Two inputs have no curve of their own: equal black and white points (the
// stretch would divide by zero) give a hard step at that level, and a table
// of fewer than two entries (its positions would divide by zero) is left
// alone. Every value is clamped into the table's range before it becomes an
// integer, so no input makes a NaN or an infinity into a table entry.

#include "app/scanner/GammaTable.hpp"

#include "backend/ScannerOption.hpp"

#include <cmath>

namespace {

// The curve's value scaled to the table's maximum, as an entry.
int toEntry(double y, int maximum)
{
    if (!(y >= 0))  // also NaN
        return 0;
    return y >= maximum ? maximum : int(y);
}

// Entry i of n on the straight line from 0 to the maximum.
int straightLine(int i, int n, int maximum)
{
    return toEntry(double(i) / double(n - 1) * maximum, maximum);
}

// Writes entry(i, n, maximum) into each of the n entries; a table of fewer
// than two entries has no positions and is left alone.
template <class Entry, class Value>
bool fill(Value* entries, int n, int maximum, Entry entry)
{
    if (n < 2 || !entries)
        return false;
    for (int i = 0; i < n; ++i)
        entries[i] = Value(entry(i, n, maximum));
    return true;
}

// The same into a scanner's table option, which is then sent once.
template <class Entry>
void fillOption(TableOption* option, Entry entry)
{
    if (option && fill(option->getTable(), option->getLength(), option->getMax(), entry))
        option->write();
}

}  // namespace

GammaTable::GammaTable(int length) : table(std::size_t(length > 0 ? length : 0))
{
    createCurrent();
}

GammaTable::GammaTable(int length, double brightness, double contrast, double gamma, std::uint8_t black,
                       std::uint8_t white)
    : brightness(brightness), contrast(contrast), gamma(gamma), black(black), white(white),
      table(std::size_t(length > 0 ? length : 0))
{
    calculateLinearCoefficients();
    createCurrent();
}

void GammaTable::calculateLinearCoefficients()
{
    if (white == black)
        return;  // curve() steps at the common level instead
    m = 1 / (white / 255.0 - black / 255.0);
    y0 = -m * black / 255.0;
}

int GammaTable::curve(int i, int n, int maximum) const
{
    const double position = double(i) / double(n - 1);
    double x = white == black ? (position >= black / 255.0 ? 1.0 : 0.0) : position * m + y0;
    if (x < 0)
        x = 0;
    else if (x > 1)
        x = 1;

    if (brightness > 0)
        x = x + (1 - x) * brightness;  // towards white
    else
        x = x * (1 + brightness);  // towards black

    if (contrast != 0) {
        const double power = contrast < 0 ? contrast + 1 : contrast == 1 ? 127 : 1 / (1 - contrast);
        const bool upper = x > 0.5;
        double twice = 2 * (upper ? 1 - x : x);
        if (twice < 0)
            twice = 0;
        const double q = std::pow(twice, power);
        x = upper ? 1 - q / 2 : q / 2;
    }

    const int y = toEntry(std::pow(x, gammaComp / gamma) * maximum, maximum);
    return invert ? maximum - y : y;
}

void GammaTable::createCurrent()
{
    fill(table.data(), getLength(), kMax, [this](int i, int n, int maximum) { return curve(i, n, maximum); });
}

void GammaTable::createIdentity()
{
    fill(table.data(), getLength(), kMax, straightLine);
}

void GammaTable::createCurrentWithTable(TableOption* option) const
{
    fillOption(option, [this](int i, int n, int maximum) { return curve(i, n, maximum); });
}

void GammaTable::createIdentityWithTable(TableOption* option) const
{
    fillOption(option, straightLine);
}

void GammaTable::setBrightness(double value)
{
    brightness = value;
    createCurrent();
}

void GammaTable::setContrast(double value)
{
    contrast = value;
    createCurrent();
}

void GammaTable::setGamma(double value)
{
    gamma = value;
    createCurrent();
}

void GammaTable::setGammaComp(double value)
{
    gammaComp = value;
    createCurrent();
}

void GammaTable::setInvert(bool value)
{
    invert = value;
    createCurrent();
}

void GammaTable::setBlackPoint(std::uint8_t value)
{
    black = value;
    calculateLinearCoefficients();
    createCurrent();
}

void GammaTable::setWhitePoint(std::uint8_t value)
{
    white = value;
    calculateLinearCoefficients();
    createCurrent();
}
