// What the codecs have to say besides their results: notes for a developer
// (a tag a reader skips, a chunk it ignores, a step it takes), and warnings
// about the data (damage, a reason to refuse it) that a user should read
// with the name of the file. A refusal of data that cannot be what it claims
// (a size beyond the pixel limit, more pixels than its bytes can code) is a
// warning that also marks the collector: the data is implausible, and no
// other reader (the platform's, which knows no such limits) is given it.
//
// Notes go to a sink the program chooses (standard error until it chooses);
// the application sends them where its verbosity lets developer notes go.
// Warnings go to the collector the current thread has open, whose owner
// knows the file and names it; without one they go to standard error.
//
// Threads: any; the sink is set once, before the threads that read start,
// and a collector belongs to the thread that made it.

#ifndef ONDREL_IMAGE_CODEC_NOTES_HPP
#define ONDREL_IMAGE_CODEC_NOTES_HPP

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using CodecNoteSink = void (*)(const std::string& note);

// Where notes go from now on; null sends them to standard error.
void setCodecNoteSink(CodecNoteSink sink);

// A note for a developer, one line without its newline.
void codecNote(const std::string& note);

// A warning about the data being read, one line without its newline.
void codecWarning(const std::string& warning);
// A warning that refuses the data as implausible.
void codecImplausible(const std::string& why);

// Collects the warnings of the current thread while it lives (the newest
// collector of the thread, when they nest).
class CodecWarnings
{
public:
    CodecWarnings();
    ~CodecWarnings();
    CodecWarnings(const CodecWarnings&) = delete;
    CodecWarnings& operator=(const CodecWarnings&) = delete;

    // The warnings collected since the last take, oldest first.
    std::vector<std::string> take();
    // The same as one line: each said once (a reader tried twice on the
    // data warns twice), joined by "; "; empty when there were none.
    std::string takeLine();
    // A codec refused data as implausible while the collector lived.
    bool sawImplausibleData() const { return implausible; }

private:
    friend void codecWarning(const std::string& warning);
    friend void codecImplausible(const std::string& why);
    CodecWarnings* const outer;
    std::vector<std::string> warnings;
    bool implausible = false;
};

// A line built with <<, sent to codecNote (or codecWarning,
// codecImplausible) when the statement ends:
// `CodecNote() << "tag " << tag << " skipped";`.
class CodecNote
{
public:
    enum class Kind { Note, Warning, Implausible };
    explicit CodecNote(Kind kind = Kind::Note) : kind(kind) {}
    ~CodecNote();
    CodecNote(const CodecNote&) = delete;
    CodecNote& operator=(const CodecNote&) = delete;

    template <class T>
    CodecNote& operator<<(const T& value)
    {
        text << value;
        return *this;
    }
    // std::endl and the other manipulators; the line ends with the statement.
    CodecNote& operator<<(std::ostream& (*manipulator)(std::ostream&));
    std::ostream& stream() { return text; }

private:
    const Kind kind;
    std::ostringstream text;
};

// A warning built with <<, as CodecNote.
class CodecWarning : public CodecNote
{
public:
    CodecWarning() : CodecNote(Kind::Warning) {}
};

// A refusal of implausible data built with <<, as CodecNote.
class CodecImplausible : public CodecNote
{
public:
    CodecImplausible() : CodecNote(Kind::Implausible) {}
};

#endif
