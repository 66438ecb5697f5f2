// What the codecs have to say besides their results: notes for a developer
// (a tag a reader skips, a chunk it ignores, a step it takes), and warnings
// about the data (damage, a reason to refuse it) that a user should read
// with the name of the file.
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

private:
    friend void codecWarning(const std::string& warning);
    CodecWarnings* const outer;
    std::vector<std::string> warnings;
};

// A line built with <<, sent to codecNote (or codecWarning) when the
// statement ends: `CodecNote() << "tag " << tag << " skipped";`.
class CodecNote
{
public:
    explicit CodecNote(bool warning = false) : warning(warning) {}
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
    const bool warning;
    std::ostringstream text;
};

// A warning built with <<, as CodecNote.
class CodecWarning : public CodecNote
{
public:
    CodecWarning() : CodecNote(true) {}
};

#endif
