// Parallel regions run inline, for tesseract started by the OCR program.
//
// The OCR program runs tesseract at one thread (OMP_THREAD_LIMIT=1), as the
// application already recognises one page per worker. The OpenMP runtime
// still sets up a team of one for each parallel region tesseract enters
// (several per text line and network layer) and ends it with a futex wake:
// about 265,000 system calls for an A4 page, a tenth of tesseract's CPU time.
// Preloaded into tesseract, these entry points run a region's body directly
// on the calling thread, which is what a team of one does, so recognition is
// unchanged. Constructs not defined here (loops, barriers, locks) go to the
// runtime, which handles them outside a team as for one thread.
//
// Built without sanitizers: it is loaded into a program that has none.

extern "C" {

namespace {

// The sections of the innermost parallel-sections region of this thread:
// the next one to hand out and the last, numbered from 1 as the compiler
// expects.
thread_local unsigned nextSection = 1, lastSection = 0;

}  // namespace

void GOMP_parallel(void (*body)(void*), void* data, unsigned, unsigned)
{
    body(data);
}

void GOMP_parallel_sections(void (*body)(void*), void* data, unsigned, unsigned count, unsigned)
{
    const unsigned outerNext = nextSection, outerLast = lastSection;
    nextSection = 1;
    lastSection = count;
    body(data);
    nextSection = outerNext;
    lastSection = outerLast;
}

// The next section for this thread to run, 0 once all have run.
unsigned GOMP_sections_next()
{
    return nextSection <= lastSection ? nextSection++ : 0;
}

// A sections construct outside a parallel region: this thread runs them all.
unsigned GOMP_sections_start(unsigned count)
{
    nextSection = 1;
    lastSection = count;
    return GOMP_sections_next();
}

void GOMP_sections_end() {}
void GOMP_sections_end_nowait() {}
}
