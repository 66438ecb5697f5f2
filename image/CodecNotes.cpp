// The codecs' notes and warnings.

#include "image/CodecNotes.hpp"

#include <algorithm>
#include <atomic>
#include <iostream>

namespace {

// Shared by all threads, hence atomic; null sends notes to standard error.
std::atomic<CodecNoteSink> noteSink{nullptr};

// The innermost live CodecWarnings of this thread. Warnings raised on another thread do not reach
// it.
thread_local CodecWarnings* collector = nullptr;

}  // namespace

void setCodecNoteSink(CodecNoteSink sink)
{
    noteSink.store(sink);
}

void codecNote(const std::string& note)
{
    // Loaded once, so the pointer tested is the one called even if another thread changes the sink
    // meanwhile.
    if (const CodecNoteSink sink = noteSink.load())
        sink(note);
    else
        std::cerr << note << std::endl;
}

void codecWarning(const std::string& warning)
{
    if (collector)
        collector->warnings.push_back(warning);
    else
        std::cerr << warning << std::endl;
}

void codecImplausible(const std::string& why)
{
    if (collector)
        collector->implausible = true;
    codecWarning(why);
}

// Collectors nest through `outer`, so they must be destroyed in reverse order, on the thread that
// made them.
CodecWarnings::CodecWarnings() : outer(collector)
{
    collector = this;
}

CodecWarnings::~CodecWarnings()
{
    collector = outer;
}

std::vector<std::string> CodecWarnings::take()
{
    // Swapping empties `warnings`, so a later call returns only newer ones; `implausible` stays
    // set.
    std::vector<std::string> taken;
    taken.swap(warnings);
    return taken;
}

std::string CodecWarnings::takeLine()
{
    std::string line;
    const std::vector<std::string> taken = take();
    for (auto warning = taken.begin(); warning != taken.end(); ++warning) {
        // Keeps a warning only at its first occurrence: a, b, a gives "a; b".
        if (std::find(taken.begin(), warning, *warning) == warning)
            line += (line.empty() ? "" : "; ") + *warning;
    }
    return line;
}

CodecNote::~CodecNote()
{
    // The collected text goes out when the object dies, without trailing newlines, since the
    // standard error path adds its own.
    std::string line = text.str();
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    switch (kind) {
    case Kind::Note: codecNote(line); break;
    case Kind::Warning: codecWarning(line); break;
    case Kind::Implausible: codecImplausible(line); break;
    }
}

CodecNote& CodecNote::operator<<(std::ostream& (*manipulator)(std::ostream&))
{
    text << manipulator;
    return *this;
}
