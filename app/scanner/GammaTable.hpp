// A tone curve for one colour channel: black and white point, brightness,
// contrast and gamma turned into a lookup table.
//
// The scan-settings model keeps six (red, green and blue for each side of a
// sheet). Its own table has 256 bytes for mapping pixels in software; the
// same curve, or a straight line, can be computed into a scanner's gamma
// table option of any length and maximum. Every setter recomputes the own
// table at once, so it always matches the parameters.
//
// A GammaTable is a plain value: a page being processed copies the tables it
// uses, so the main thread can change the settings meanwhile. Not
// thread-safe by itself.

#ifndef ONDREL_APP_SCANNER_GAMMA_TABLE_HPP
#define ONDREL_APP_SCANNER_GAMMA_TABLE_HPP

#include <cstdint>
#include <vector>

class TableOption;

class GammaTable
{
public:
    // The own table's maximum.
    static constexpr int kMax = 255;

    // The identity: brightness 0, contrast 0, gamma 1, compensation 1, black
    // 0, white 255. A length below 2 gives a table of zeros.
    explicit GammaTable(int length = 256);
    GammaTable(int length, double brightness, double contrast, double gamma, std::uint8_t black, std::uint8_t white);

    double getBrightness() const { return brightness; }
    double getContrast() const { return contrast; }
    double getGamma() const { return gamma; }
    double getGammaComp() const { return gammaComp; }
    std::uint8_t getBlackPoint() const { return black; }
    std::uint8_t getWhitePoint() const { return white; }
    bool getInvert() const { return invert; }
    int getMax() const { return kMax; }
    int getLength() const { return int(table.size()); }
    // The own table, getLength() bytes.
    const std::uint8_t* getTable() const { return table.data(); }

    // -1 … 1, 0 neutral; each recomputes the own table.
    void setBrightness(double value);
    void setContrast(double value);
    // The display gamma to encode for; 1 is linear.
    void setGamma(double value);
    // Multiplies the curve's exponent: 2.2 when the scanner's data is
    // already gamma-encoded, else 1.
    void setGammaComp(double value);
    void setInvert(bool value);
    void setBlackPoint(std::uint8_t value);
    void setWhitePoint(std::uint8_t value);

    // Computes the curve, or the straight line, into the own table.
    void createCurrent();
    void createIdentity();
    // The same into a scanner's table option, with the option's own length
    // and maximum, then sent to the scanner once. A null option, or one of
    // fewer than two entries, gets nothing and is not written.
    void createCurrentWithTable(TableOption* option) const;
    void createIdentityWithTable(TableOption* option) const;

private:
    // The curve's value for entry i of n, scaled to `maximum`.
    int curve(int i, int n, int maximum) const;
    void calculateLinearCoefficients();

    double brightness = 0;
    double contrast = 0;
    double gamma = 1;
    double gammaComp = 1;
    bool invert = false;
    std::uint8_t black = 0;
    std::uint8_t white = 255;
    double y0 = 0;
    double m = 1;
    std::vector<std::uint8_t> table;
};

#endif
