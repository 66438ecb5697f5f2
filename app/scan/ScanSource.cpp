// The chosen scan source, as the scan flow and the workers read it.

#include "app/scan/ScanSource.hpp"

#include <algorithm>
#include <iterator>

int sourceSemantic(std::string_view title)
{
    const auto found = std::find(std::begin(kSideSetup), std::end(kSideSetup), title);
    // The row number itself is the code, so a title in the third row gives 2.
    return found == std::end(kSideSetup) ? SourceNormal : int(found - std::begin(kSideSetup));
}

void ScanSource::setEntries(std::vector<int> semantics, int index)
{
    std::lock_guard guard(lock);
    // An empty list would give the clamp below an upper bound of -1, under its lower bound.
    entries = semantics.empty() ? std::vector<int>{SourceNormal} : std::move(semantics);
    chosen = std::clamp(index, 0, int(entries.size()) - 1);
}

void ScanSource::choose(int index)
{
    std::lock_guard guard(lock);
    // With three entries, 5 becomes 2 and -1 becomes 0.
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
    // Needs no range check, as both setters clamp under this lock.
    return entries[std::size_t(chosen)];
}
