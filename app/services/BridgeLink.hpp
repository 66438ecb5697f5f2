// The link that makes the TWAIN bridge, kept in this application's bundle,
// visible to other applications: an entry "Ondrel Bridge.ds" among the data
// sources of the TWAIN manager, whose "Contents" links into the bundle.
//
// Main thread. It keeps no state: the link on disk is the state.

#ifndef ONDREL_APP_SERVICES_BRIDGE_LINK_HPP
#define ONDREL_APP_SERVICES_BRIDGE_LINK_HPP

#include <string>

class BridgeLink
{
public:
    // Offers to link the bridge of the application bundle `bundlePath` (this
    // program's) into the TWAIN data sources, unless the bundle holds no
    // bridge, the link already serves it or the offer was silenced.
    void checkBridgeLink(const std::string& bundlePath);
    // The offer's answer: "Yes" (1) makes the link.
    void installBridge(int returnCode, const std::string& bundlePath);
};

#endif
