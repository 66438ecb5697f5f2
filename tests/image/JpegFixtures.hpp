// JPEG fixtures made at test time by libjpeg's own tools, and djpeg as the
// judge of decoded pixels.

#ifndef ONDREL_TESTS_IMAGE_JPEG_FIXTURES_HPP
#define ONDREL_TESTS_IMAGE_JPEG_FIXTURES_HPP

#include "NetpbmJudge.hpp"
#include "TestSupport.hpp"

#include "image/Image.hpp"

#include <string>

// A picture with hard edges, gradients and distinct corners (spp 1, 3 or 4),
// so that a lost block, a mirrored row or a shifted window shows.
Image testPicture(int w, int h, int spp);

// Writes `picture` as PNM and encodes it with cjpeg and `options` (for
// instance "-progressive", "-sample 1x1", "-grayscale") into dir/name.
// Returns the path.
std::string cjpegFile(const testsupport::TempDir& dir, const std::string& name, Image& picture,
                      const std::string& options = "");

// Runs a shell command line (a judge, or a pipeline ending in one) and parses
// the 8-bit P5/P6 it prints; depth 0 when it printed none. djpeg's exit
// status 2 (warnings) counts as success.
NetpbmPicture judgeOutput(const std::string& commandLine);
// judgeOutput of the command with the quoted path appended.
NetpbmPicture judgeFile(const std::string& command, const std::string& path);

// Reads through the codec registry (JPEG registered); the read's result.
int readThroughRegistry(const std::string& path, Image& image, const std::string& options = "");

#endif
