// The 22 global functions through which a driver script turns raw scan data
// into pages: it prepares a page (front and, for duplex, back image), builds
// a filter chain for each side from the image sink outwards, pushes raw
// bytes through it and ends the page, which sends the page events to the
// delegate of DriverScriptState. Calibration pages go the same way for the
// script's own use, without events, their black and white values kept in the
// user defaults; shading and gamma tables stay from page to page.
//
// Every function runs under L_mutex (it takes the recursive lock itself) on
// the thread that runs the script. Argument errors raise the binding layer's
// Lua error; so does adding a filter or pushing data with no page prepared.
//
// Raw data a script pushes are copied, never written in place. Pushed to a
// side directly, they reach a line-oriented head as whole lines of the
// length it expects, the last one completed with zeros, so no filter reads
// past a short piece.

#ifndef ONDREL_SCANNERS_SCRIPTED_SCAN_FUNCTIONS_HPP
#define ONDREL_SCANNERS_SCRIPTED_SCAN_FUNCTIONS_HPP

#include "lua.h"

#include <string>

// Registers the functions in the state's global table.
void registerScanFunctions(lua_State* L);

// Ends a page the script left open (after a Lua error, or before the state
// closes): its chains are finalized as failed, a page whose start was
// reported ends with ScanResultError and `why` as its reason, and everything
// is forgotten. Does nothing between pages. The caller holds L_mutex.
void abandonScriptPage(const std::string& why);

#endif
