// Multipart form data with a boundary that no value contains.

#include "app/services/MultipartForm.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <sys/random.h>

std::string randomFormBoundary()
{
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from `filled` until all 16 are in.
    while (filled < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error("no random bytes for the form boundary");
        filled += std::size_t(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string boundary;
    // High half first: the byte 0x3f becomes "3f", so 16 bytes give 32 digits.
    for (const std::uint8_t b : bytes) {
        boundary += kHex[b >> 4];
        boundary += kHex[b & 15];
    }
    return boundary;
}

std::string chooseFormBoundary(const FormFields& fields, const std::function<std::string()>& draw)
{
    // Ends only once a draw fits: a `draw` that keeps returning the same clashing text would loop
    // for ever.
    for (;;) {
        std::string boundary = draw();
        // An empty draw is refused here because, without fields, the search below would never run
        // to reject it.
        bool clash = boundary.empty();
        for (const auto& [name, value] : fields)
            clash = clash || value.find(boundary) != std::string::npos;
        if (!clash)
            return boundary;
    }
}

std::string generateFormData(const FormFields& fields, const std::string& boundary)
{
    std::string body;
    for (const auto& [name, value] : fields) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
        body += value;
        body += "\r\n";
    }
    // The two trailing dashes mark the end of the form; without fields this line is the whole
    // body.
    body += "--" + boundary + "--\r\n";
    return body;
}

std::string formContentType(const std::string& boundary)
{
    return "multipart/form-data; boundary=" + boundary;
}
