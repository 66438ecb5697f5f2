// The chosen scan source and its overrides by the scanner's buttons.

#include "app/scan/ScanSource.hpp"

#include <algorithm>
#include <array>

namespace {

// sideSetup: the source titles in the order of their semantic codes (ORDER SIDE SETUP).
constexpr std::array<std::string_view, 6> kSideSetup{"Normal",     "ADF Front",         "ADF Back",
                                                      "ADF Duplex", "ADF Manual Duplex", "Automatic"};

}  // namespace

int sourceSemantic(std::string_view title)
{
    const auto found = std::find(kSideSetup.begin(), kSideSetup.end(), title);
    return found == kSideSetup.end() ? SourceNormal : int(found - kSideSetup.begin());
}

void ScanSource::setEntries(std::vector<int> semantics, int index)
{
    std::lock_guard guard(lock);
    entries = semantics.empty() ? std::vector<int>{SourceNormal} : std::move(semantics);
    chosen = std::clamp(index, 0, int(entries.size()) - 1);
}

void ScanSource::choose(int index)
{
    std::lock_guard guard(lock);
    chosen = std::clamp(index, 0, int(entries.size()) - 1);
}

int ScanSource::chosenIndex() const
{
    std::lock_guard guard(lock);
    return chosen;
}

int ScanSource::semantic() const
{
    std::lock_guard guard(lock);
    return entries[std::size_t(chosen)];
}

void ScanSource::setSourceOverride(std::string_view name)
{
    const int wanted = sourceSemantic(name);
    if (wanted != SourceADFFront && wanted != SourceADFDuplex)
        return;
    std::lock_guard guard(lock);
    const auto found = std::find(entries.begin(), entries.end(), wanted);
    if (found != entries.end())
        chosen = int(found - entries.begin());
}
