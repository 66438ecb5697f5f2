// Pages written as their files held them: what the writers take from the
// data a page's codec kept, without the page being decoded.

#ifndef ONDREL_APP_JOBS_STORED_PAGES_HPP
#define ONDREL_APP_JOBS_STORED_PAGES_HPP

class Image;

// Whether the writers of `format` (save_type) take the data the page's codec
// kept as it stands while the page is unchanged: a JPEG file, a TIFF's Group 4
// strip that every reader decodes as ours does, and in a compressed PDF an
// 8-bit grey or RGB PNG's rows as the file compressed them. Asking the TIFF
// and PNG codecs decodes the data once to find out (on the worker that asks,
// not on the writer's turn that every page waits for).
bool writtenAsStored(const Image& image, int format);

// The PNG case alone: the compressed PDF writer takes the kept rows.
bool pngWrittenAsStored(const Image& image, int format);

#endif
