// The data source manager: DSM_Entry.
//
// Every application that opens the manager (DAT_PARENT/MSG_OPENDSM) gets an Id,
// written into its identity, and a session: the sources found for it, the walk of MSG_GETFIRST and
// MSG_GETNEXT, the sources it opened, its callbacks and the condition code of
// its last failed call to the manager. A triplet with a destination goes to
// that source when this application opened it; its return code comes back
// unchanged. Sources are found anew at MSG_GETFIRST and MSG_USERSELECT and
// keep one Id each for the life of the process, so an identity taken from a
// walk opens the same source later.
//
// The manager's own failures answer TWRC_FAILURE with a condition code for
// DAT_STATUS: TWCC_SEQERROR for a call out of order (no session, a source
// already open), TWCC_BADVALUE for a missing record or an unknown source
// (also the end of a MSG_GETNEXT walk and "no source installed"),
// TWCC_BADPROTOCOL for a triplet the manager does not serve.
//
// Threads: a source may invoke its application's callback from any thread,
// so one lock guards the sessions. Sources and callbacks are called without
// it, and may call the manager again from inside.

#include "platform/twain/SourceChooser.hpp"
#include "platform/twain/Sources.hpp"
#include "platform/twain/Twain.hpp"

#include "platform/foundation/Paths.hpp"
#include "platform/foundation/UserDefaults.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// The user default that remembers the source opened last, by product name.
constexpr const char* kDefaultSourceKey = "default source";
constexpr const char* kManagerDefaults = "org.ondrel.TWAIN";

std::string productName(const TW_IDENTITY& identity)
{
    const TW_UINT8* text = identity.ProductName;
    return std::string(reinterpret_cast<const char*>(text + 1), std::min<std::size_t>(text[0], sizeof(TW_STR32) - 2));
}

struct FoundSource {
    DSENTRYPROC entry;
    TW_IDENTITY identity;  // as the source gave it, with our Id
};

struct OpenSource {
    DSENTRYPROC entry;
    TW_IDENTITY identity;
    DSMENTRYPROC callback = nullptr;  // registered for this source alone
    TW_UINTPTR refCon = 0;
};

struct Session {
    TW_IDENTITY identity;
    const TW_IDENTITY* record;  // the application's own identity record
    std::vector<FoundSource> found;
    std::size_t next = 0;
    std::vector<OpenSource> open;
    DSMENTRYPROC callback = nullptr;  // registered without a destination
    TW_UINTPTR refCon = 0;
    TW_UINT16 condition = TWCC_SUCCESS;
};

class Manager
{
public:
    TW_UINT16 entry(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                    TW_MEMREF data);
    void setChooser(platform::TwainSourceChooser chooser)
    {
        std::lock_guard hold(lock);
        this->chooser = std::move(chooser);
    }

private:
    TW_UINT16 parent(TW_IDENTITY& origin, TW_UINT16 MSG);
    TW_UINT16 toManager(TW_IDENTITY& origin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data);
    TW_UINT16 toSource(TW_IDENTITY& origin, TW_IDENTITY& destination, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                       TW_MEMREF data);
    TW_UINT16 identity(TW_IDENTITY& origin, TW_UINT16 MSG, TW_IDENTITY* record);
    TW_UINT16 openSource(TW_IDENTITY& origin, TW_IDENTITY& record);
    TW_UINT16 closeSource(TW_IDENTITY& origin, TW_IDENTITY& record);
    TW_UINT16 invokeCallback(const TW_IDENTITY& source, const TW_IDENTITY* application, const TW_CALLBACK* callback);
    // Finds the sources anew for the session; false when it has none.
    bool refresh(TW_IDENTITY& origin);
    std::size_t proposedSource(const std::vector<FoundSource>& found);
    // Records the condition and answers TWRC_FAILURE; the caller holds `lock`.
    TW_UINT16 fail(Session* session, TW_UINT16 condition)
    {
        (session ? session->condition : lastCondition) = condition;
        return TWRC_FAILURE;
    }
    // The source of that Id the session opened, or null.
    static OpenSource* findOpen(Session& session, TW_UINTPTR id)
    {
        auto it = std::find_if(session.open.begin(), session.open.end(),
                               [id](const OpenSource& source) { return source.identity.Id == id; });
        return it == session.open.end() ? nullptr : &*it;
    }
    Session* session(const TW_IDENTITY& origin)
    {
        auto it = sessions.find(origin.Id);
        return it == sessions.end() ? nullptr : &it->second;
    }
    TW_UINTPTR sourceId(const std::string& bundle)
    {
        auto [it, added] = sourceIds.try_emplace(bundle, 0);
        if (added)
            it->second = ++lastId;
        return it->second;
    }

    std::mutex lock;
    std::map<TW_UINTPTR, Session> sessions;
    std::map<std::string, TW_UINTPTR> sourceIds;
    TW_UINTPTR lastId = 0;
    TW_UINT16 lastCondition = TWCC_SUCCESS;  // of calls that have no session
    platform::TwainSourceChooser chooser;
};

// Never destroyed: a source's thread may still call in while the process exits.
Manager& manager()
{
    static Manager* instance = new Manager;
    return *instance;
}

platform::UserDefaults& managerDefaults()
{
    static auto* defaults = new platform::UserDefaults(platform::userDefaultsPath(kManagerDefaults));
    return *defaults;
}

TW_UINT16 Manager::entry(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                         TW_MEMREF data)
{
    if (!origin) {
        std::lock_guard hold(lock);
        return fail(nullptr, TWCC_BADVALUE);
    }
    if (DG == DG_CONTROL && DAT == DAT_CALLBACK && MSG == MSG_INVOKE_CALLBACK)
        return invokeCallback(*origin, destination, static_cast<const TW_CALLBACK*>(data));
    if (DG == DG_CONTROL && DAT == DAT_PARENT)
        return parent(*origin, MSG);
    {
        std::lock_guard hold(lock);
        if (!session(*origin))
            return fail(nullptr, TWCC_SEQERROR);
    }
    if (!destination)
        return toManager(*origin, DG, DAT, MSG, data);
    return toSource(*origin, *destination, DG, DAT, MSG, data);
}

TW_UINT16 Manager::parent(TW_IDENTITY& origin, TW_UINT16 MSG)
{
    std::unique_lock hold(lock);
    Session* current = session(origin);
    if (MSG == MSG_OPENDSM) {
        // An Id the application set itself may be one the manager gave
        // another application: only the same record opening again is the
        // same application.
        if (current && current->record == &origin)
            return fail(current, TWCC_SEQERROR);
        origin.Id = ++lastId;
        Session& opened = sessions[origin.Id];
        opened.identity = origin;
        opened.record = &origin;
        return TWRC_SUCCESS;
    }
    if (MSG != MSG_CLOSEDSM)
        return fail(current, TWCC_BADPROTOCOL);
    if (!current)
        return fail(nullptr, TWCC_SEQERROR);
    // Sources left open are closed first, so none keeps running for an
    // application that is gone.
    std::vector<OpenSource> open = std::move(current->open);
    sessions.erase(origin.Id);
    hold.unlock();
    for (OpenSource& source : open)
        source.entry(&origin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source.identity);
    return TWRC_SUCCESS;
}

TW_UINT16 Manager::toManager(TW_IDENTITY& origin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data)
{
    if (DG == DG_CONTROL && DAT == DAT_IDENTITY)
        return identity(origin, MSG, static_cast<TW_IDENTITY*>(data));

    std::lock_guard hold(lock);
    Session* current = session(origin);
    if (!current)
        return fail(nullptr, TWCC_SEQERROR);
    if (DG != DG_CONTROL)
        return fail(current, TWCC_BADPROTOCOL);
    if (DAT == DAT_STATUS && MSG == MSG_GET) {
        auto* status = static_cast<TW_STATUS*>(data);
        if (!status)
            return fail(current, TWCC_BADVALUE);
        *status = TW_STATUS{current->condition, 0};
        current->condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    if (DAT == DAT_CALLBACK && MSG == MSG_REGISTER_CALLBACK) {
        auto* callback = static_cast<TW_CALLBACK*>(data);
        if (!callback)
            return fail(current, TWCC_BADVALUE);
        current->callback = callback->CallBackProc;
        current->refCon = callback->RefCon;
        return TWRC_SUCCESS;
    }
    if (DAT == DAT_ENTRYPOINT && MSG == MSG_GET) {
        auto* entryPoint = static_cast<TW_ENTRYPOINT*>(data);
        if (!entryPoint)
            return fail(current, TWCC_BADVALUE);
        *entryPoint = TW_ENTRYPOINT{sizeof(TW_ENTRYPOINT), DSM_Entry, DSM_MemAllocate, DSM_MemFree, DSM_MemLock,
                                    DSM_MemUnlock};
        return TWRC_SUCCESS;
    }
    return fail(current, TWCC_BADPROTOCOL);
}

bool Manager::refresh(TW_IDENTITY& origin)
{
    // Loading modules and asking their identities runs source code: no lock.
    std::vector<FoundSource> found;
    for (const std::string& bundle : platform::findTwainSourceBundles()) {
        DSENTRYPROC entry = platform::loadTwainSource(bundle);
        if (!entry)
            continue;
        TW_IDENTITY identity{};
        if (entry(&origin, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity) != TWRC_SUCCESS) {
            std::cerr << "ondrel: " << platform::printablePath(bundle) << ": the data source gave no identity\n";
            continue;
        }
        found.push_back({entry, identity});
        std::lock_guard hold(lock);
        found.back().identity.Id = sourceId(bundle);
    }
    std::lock_guard hold(lock);
    Session* current = session(origin);
    if (!current)
        return false;
    current->found = std::move(found);
    current->next = 0;
    return !current->found.empty();
}

std::size_t Manager::proposedSource(const std::vector<FoundSource>& found)
{
    const std::optional<std::string> last = managerDefaults().stringForKey(kDefaultSourceKey);
    for (std::size_t i = 0; last && i < found.size(); ++i) {
        if (productName(found[i].identity) == *last)
            return i;
    }
    return 0;
}

TW_UINT16 Manager::identity(TW_IDENTITY& origin, TW_UINT16 MSG, TW_IDENTITY* record)
{
    if (!record) {
        std::lock_guard hold(lock);
        return fail(session(origin), TWCC_BADVALUE);
    }
    switch (MSG) {
    case MSG_OPENDS:
        return openSource(origin, *record);
    case MSG_CLOSEDS:
        return closeSource(origin, *record);
    case MSG_GETFIRST:
    case MSG_GETNEXT: {
        if (MSG == MSG_GETFIRST)
            refresh(origin);
        std::lock_guard hold(lock);
        Session* current = session(origin);
        if (!current || current->next >= current->found.size())
            return fail(current, TWCC_BADVALUE);
        *record = current->found[current->next++].identity;
        return TWRC_SUCCESS;
    }
    case MSG_USERSELECT: {
        if (!refresh(origin)) {
            std::lock_guard hold(lock);
            return fail(session(origin), TWCC_BADVALUE);
        }
        std::vector<FoundSource> found;
        platform::TwainSourceChooser dialog;
        {
            std::lock_guard hold(lock);
            found = session(origin)->found;
            dialog = chooser;
        }
        const std::size_t proposed = proposedSource(found);
        std::optional<std::size_t> choice = proposed;
        if (dialog) {
            std::vector<std::string> names;
            for (const FoundSource& source : found)
                names.push_back(productName(source.identity));
            choice = dialog(names, proposed);
        }
        if (!choice)
            return TWRC_CANCEL;
        if (*choice >= found.size()) {
            std::lock_guard hold(lock);
            return fail(session(origin), TWCC_BADVALUE);
        }
        *record = found[*choice].identity;
        return TWRC_SUCCESS;
    }
    }
    std::lock_guard hold(lock);
    return fail(session(origin), TWCC_BADPROTOCOL);
}

TW_UINT16 Manager::openSource(TW_IDENTITY& origin, TW_IDENTITY& record)
{
    std::vector<FoundSource> found;
    {
        std::lock_guard hold(lock);
        Session* current = session(origin);
        if (!current)
            return fail(nullptr, TWCC_SEQERROR);
        found = current->found;
    }
    if (found.empty() && refresh(origin)) {
        std::lock_guard hold(lock);
        if (Session* current = session(origin))
            found = current->found;
    }

    // The source asked for: by Id, else by product name, else the default.
    auto wanted = std::find_if(found.begin(), found.end(), [&](const FoundSource& source) {
        if (record.Id != 0)
            return source.identity.Id == record.Id;
        return record.ProductName[0] != 0 && productName(source.identity) == productName(record);
    });
    if (wanted == found.end() && !found.empty() && record.Id == 0 && record.ProductName[0] == 0)
        wanted = found.begin() + std::ptrdiff_t(proposedSource(found));

    std::unique_lock hold(lock);
    Session* current = session(origin);
    if (!current)
        return fail(nullptr, TWCC_SEQERROR);
    if (wanted == found.end())
        return fail(current, TWCC_BADVALUE);
    if (findOpen(*current, wanted->identity.Id))
        return fail(current, TWCC_SEQERROR);
    FoundSource source = *wanted;
    hold.unlock();

    if (source.identity.SupportedGroups & DF_DS2) {
        TW_ENTRYPOINT entryPoint{sizeof(TW_ENTRYPOINT), DSM_Entry, DSM_MemAllocate, DSM_MemFree, DSM_MemLock,
                                 DSM_MemUnlock};
        source.entry(&origin, DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entryPoint);
    }
    TW_IDENTITY opened = source.identity;
    const TW_UINT16 result = source.entry(&origin, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &opened);
    if (result != TWRC_SUCCESS)
        return result;
    opened.Id = source.identity.Id;
    record = opened;
    {
        hold.lock();
        if (Session* now = session(origin))
            now->open.push_back({source.entry, opened});
        hold.unlock();
    }
    platform::UserDefaults& defaults = managerDefaults();
    if (defaults.stringForKey(kDefaultSourceKey) != productName(opened)) {
        defaults.setObject(kDefaultSourceKey, platform::PlistValue(productName(opened)));
        defaults.synchronize();
    }
    return TWRC_SUCCESS;
}

TW_UINT16 Manager::closeSource(TW_IDENTITY& origin, TW_IDENTITY& record)
{
    std::unique_lock hold(lock);
    Session* current = session(origin);
    if (!current)
        return fail(nullptr, TWCC_SEQERROR);
    OpenSource* open = findOpen(*current, record.Id);
    if (!open)
        return fail(current, TWCC_BADVALUE);
    OpenSource source = *open;
    hold.unlock();
    const TW_UINT16 result = source.entry(&origin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &record);
    if (result != TWRC_SUCCESS)
        return result;  // still open: the source refused
    hold.lock();
    if (Session* now = session(origin))
        std::erase_if(now->open, [&](const OpenSource& s) { return s.identity.Id == source.identity.Id; });
    return TWRC_SUCCESS;
}

TW_UINT16 Manager::toSource(TW_IDENTITY& origin, TW_IDENTITY& destination, TW_UINT32 DG, TW_UINT16 DAT,
                            TW_UINT16 MSG, TW_MEMREF data)
{
    std::unique_lock hold(lock);
    Session* current = session(origin);
    if (!current)
        return fail(nullptr, TWCC_SEQERROR);
    OpenSource* open = findOpen(*current, destination.Id);
    if (!open)
        return fail(current, TWCC_BADVALUE);
    if (DG == DG_CONTROL && DAT == DAT_CALLBACK && MSG == MSG_REGISTER_CALLBACK) {
        auto* callback = static_cast<TW_CALLBACK*>(data);
        if (!callback)
            return fail(current, TWCC_BADVALUE);
        open->callback = callback->CallBackProc;
        open->refCon = callback->RefCon;
        return TWRC_SUCCESS;
    }
    const DSENTRYPROC entry = open->entry;
    hold.unlock();
    return entry(&origin, DG, DAT, MSG, data);
}

TW_UINT16 Manager::invokeCallback(const TW_IDENTITY& source, const TW_IDENTITY* application,
                                  const TW_CALLBACK* callback)
{
    std::unique_lock hold(lock);
    if (!callback)
        return fail(nullptr, TWCC_BADVALUE);
    // The session that opened this source (the one named, when the source names it).
    for (auto& [id, current] : sessions) {
        if (application && application->Id != id)
            continue;
        for (const OpenSource& open : current.open) {
            if (open.identity.Id != source.Id)
                continue;
            const DSMENTRYPROC proc = open.callback ? open.callback : current.callback;
            const TW_UINTPTR refCon = open.callback ? open.refCon : current.refCon;
            if (!proc)
                return fail(&current, TWCC_SEQERROR);
            TW_IDENTITY from = open.identity;
            TW_IDENTITY to = current.identity;
            hold.unlock();
            proc(&from, &to, DG_CONTROL, DAT_CALLBACK, callback->Message, reinterpret_cast<TW_MEMREF>(refCon));
            return TWRC_SUCCESS;
        }
    }
    return fail(nullptr, TWCC_BADVALUE);
}

}  // namespace

namespace platform {

void setTwainSourceChooser(TwainSourceChooser chooser)
{
    manager().setChooser(std::move(chooser));
}

}  // namespace platform

extern "C" TW_UINT16 DSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32 DG, TW_UINT16 DAT,
                               TW_UINT16 MSG, TW_MEMREF data)
{
    // Nothing may unwind into a caller written in C.
    try {
        return manager().entry(origin, destination, DG, DAT, MSG, data);
    } catch (const std::exception& error) {
        std::cerr << "ondrel: TWAIN manager: " << error.what() << '\n';
    } catch (...) {
        std::cerr << "ondrel: TWAIN manager: unexpected failure\n";
    }
    return TWRC_FAILURE;
}
