// A plain LZW encoder for the decoder tests.

#include "LzwEncoder.hpp"

#include <map>

namespace {

// Packs codes of varying widths into bytes, either bit order.
class BitWriter
{
public:
    explicit BitWriter(bool lsbFirst) : lsbFirst(lsbFirst) {}

    void put(int code, int width)
    {
        for (int i = 0; i < width; ++i) {
            const int bit = lsbFirst ? (code >> i) & 1 : (code >> (width - 1 - i)) & 1;
            if (count % 8 == 0)
                bytes += '\0';
            if (bit)
                bytes.back() = char(bytes.back() | (lsbFirst ? 1 << (count % 8) : 0x80 >> (count % 8)));
            ++count;
        }
    }

    std::string bytes;

private:
    const bool lsbFirst;
    int count = 0;
};

}  // namespace

// The code widths follow the decoder's rule: the encoder counts the entries
// the decoder will have made when it reads each code.
std::string encodeLZW(const std::string& data, bool earlyChange, bool lsbFirst, bool endCode)
{
    BitWriter out(lsbFirst);
    const int e = earlyChange ? 1 : 0;
    std::map<std::string, int> dictionary;
    int next = 258, decoderNext = 258, width = 9;
    bool previous = false;
    auto emit = [&](int code) {
        out.put(code, width);
        if (previous) {
            ++decoderNext;
            width = decoderNext >= 2048 - e ? 12 : decoderNext >= 1024 - e ? 11 : decoderNext >= 512 - e ? 10 : width;
        }
        previous = true;
    };
    auto clear = [&]() {
        out.put(256, width);
        dictionary.clear();
        next = decoderNext = 258;
        width = 9;
        previous = false;
    };
    auto codeOf = [&](const std::string& s) { return s.size() == 1 ? int(uint8_t(s[0])) : dictionary.at(s); };
    clear();
    std::string w;
    for (const char c : data) {
        const std::string wc = w + c;
        if (wc.size() == 1 || dictionary.count(wc)) {
            w = wc;
            continue;
        }
        emit(codeOf(w));
        dictionary[wc] = next++;
        w = std::string(1, c);
        if (next == 4094)  // the last entries 12-bit codes can name
            clear();
    }
    if (!w.empty())
        emit(codeOf(w));
    if (endCode)
        out.put(257, width);
    return out.bytes;
}


std::string packCodes(const std::vector<int>& codes, int width)
{
    BitWriter out(false);
    for (const int c : codes)
        out.put(c, width);
    return out.bytes;
}
