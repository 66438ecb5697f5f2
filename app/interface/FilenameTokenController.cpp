// The template field's controller: expansion, stored pairs, the example, the
// token menu, the pasteboard and the keyword panel.

#include "app/interface/FilenameTokenController.hpp"

#include "platform/foundation/Clock.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/StringFormat.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/Application.hpp"

#include <string_view>

using platform::TokenFieldItem;

namespace {

// Expands a template of text pieces and tokens into a file name or imprint, and lets the user edit
// that template by menu, pasteboard and keyword panel. The token field holds the only copy of the
// template, so expanding, storing and menu edits each start by reading its objectValue. Loading,
// the defaults and a menu choice end in setObjects, which writes the field and refreshes the
// example through the same getFilenameForPage that serves real pages, only without a job.
// awakeFromNib has to run before a keyword token is expanded for a job, because it creates the
// panel and the field that askForKeyword uses.
constexpr const char* kMissingBarcodeMessage = "One or more of the configured barcodes could not be found.";
constexpr const char* kKeywordHeadline = "The configuration requires a manual keyword:";

TokenFieldItem tokenItem(std::string text)
{
    return {TokenFieldItem::Kind::Token, std::move(text)};
}
TokenFieldItem textItem(std::string text)
{
    return {TokenFieldItem::Kind::Text, std::move(text)};
}

// A barcode text as it may stand in a file name: no "/" or control byte
// (NUL included) that would end or split the name, and no "." or ".." that
// would name a folder.
std::string harmlessInFileName(std::string code)
{
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there,
    // compare below 0x20 and turn into underscores.
    for (char& c : code)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '_';
    // Compares the whole code, so "a.b" keeps its dot while ".." becomes "__".
    if (code == "." || code == "..")
        code.assign(code.size(), '_');
    return code;
}

// A token's value as it may stand in a file name: a "." or ".." folder of a
// path (the "Filename" token of a page imported by a relative path) becomes
// underscores, so the name stays inside the output folder; other folders of
// the path are kept.
std::string withoutFolderSteps(std::string value)
{
    std::size_t start = 0;
    // Replacements keep the length, so `end` stays valid after one. "../a/./b" is cut at its
    // slashes into "..", "a", "." and "b" and becomes "__/a/_/b".
    while (start <= value.size()) {
        std::size_t end = value.find('/', start);
        if (end == std::string::npos)
            end = value.size();
        const std::string_view part(value.data() + start, end - start);
        if (part == "." || part == "..")
            value.replace(start, part.size(), part.size(), '_');
        start = end + 1;
    }
    return value;
}

// The code of the barcode of `types` highest on the page: the smallest y, on
// equal y the first in the map's order (symbology, then text).
const std::string* topmostCode(const image_job& job, int types)
{
    // Points at a key inside job.barcodes, so the returned text lives only as long as that entry.
    // The strict comparison keeps the earlier of two equals: with y values 40, 12 and 12 the
    // second entry wins.
    const Zebrin::scanner_result_t* best = nullptr;
    for (const auto& [found, sightings] : job.barcodes)
        if ((found.type & types) != 0 && (!best || found.y < best->y))
            best = &found;
    return best ? &best->code : nullptr;
}

// A submenu of the token menu holding the texts from `first` up to `last`.
std::shared_ptr<platform::MenuItem> tokenSubmenu(const std::string& title, const std::vector<std::string>& texts,
                                                 const std::string& first, const std::string& last)
{
    // Depends on the order of `texts`: both ends are included, a `first` that is not found leaves
    // the submenu empty, and a `last` that is not found lets it run to the end of the list.
    // Renaming or moving a token text means checking the ranges in buildTokenMenu.
    auto menu = std::make_shared<platform::Menu>(title);
    bool inside = false;
    for (const std::string& text : texts) {
        inside = inside || text == first;
        if (inside)
            menu->addItem(std::make_shared<platform::MenuItem>(text));
        if (text == last)
            break;
    }
    auto item = std::make_shared<platform::MenuItem>(title);
    item->setSubmenu(menu);
    return item;
}

}  // namespace

std::shared_ptr<platform::Menu> buildTokenMenu()
{
    const std::vector<std::string>& texts = filenameTokenTexts();
    auto menu = std::make_shared<platform::Menu>("Tokens");
    menu->addItem(tokenSubmenu("Sequence", texts, "Seq# (1)", "Seq# (00000[24680])"));
    menu->addItem(tokenSubmenu("Page", texts, "Page# (1)", "Page# (00000[24680])"));
    menu->addItem(tokenSubmenu("Sheet", texts, "Sheet# (1)", "Sheet# (000001)"));
    menu->addItem(tokenSubmenu("Date", texts, "Date (DD.MM.YYYY)", "Date (DD)"));
    menu->addItem(tokenSubmenu("Time", texts, "Hour", "Second"));
    menu->addItem(tokenSubmenu("Barcode", texts, "UPC", "Micro QR Code"));
    // Titles stay untranslated because tokenChoosen stores the chosen title as the token's text,
    // and expansion recognises tokens by that text.
    for (const char* text : {"Resolution", "Filename", "Filename only", kKeywordToken})
        menu->addItem(std::make_shared<platform::MenuItem>(text));
    return menu;
}

// No actions are wired here: weak_from_this yields an empty pointer until a shared_ptr owns the
// object, which is why awakeFromNib does it.
FilenameTokenController::FilenameTokenController(Outlets outlets, BarcodeText barcodes)
    : tokens(std::move(outlets.tokens)), example(std::move(outlets.example)),
      addTokenButton(std::move(outlets.addToken)), tokenMenu(std::move(outlets.tokenMenu)), barcodeText(barcodes)
{
}

void FilenameTokenController::awakeFromNib()
{
    panel = std::make_shared<platform::Panel>(platform::Rect{0, 0, 380, 115});
    const auto origin = platform::UserDefaults::standard().arrayForKey(kKeywordPanelOriginKey);
    // A missing default, an array of fewer than two values or a value that is not a number leaves
    // a coordinate empty, and the panel is centred instead.
    const auto x = origin && origin->size() >= 2 ? (*origin)[0].doubleValue() : std::nullopt;
    const auto y = origin && origin->size() >= 2 ? (*origin)[1].doubleValue() : std::nullopt;
    if (x && y)
        panel->setFrameOrigin({*x, *y});
    else
        panel->center();
    auto content = std::make_shared<platform::View>(platform::Rect{0, 0, 380, 115});
    panel->setContentView(content);
    headline = std::make_shared<platform::TextField>(platform::localizedString(kKeywordHeadline));
    headline->setFrame({17, 78, 340, 17});
    headline->setEditable(false);
    textfield = std::make_shared<platform::TextField>();
    textfield->setFrame({20, 48, 340, 22});
    button = std::make_shared<platform::Button>(platform::ButtonType::Push, platform::localizedString("OK"));
    button->setFrame({270, 12, 96, 32});
    button->setKeyEquivalent("\r");
    // The actions hold the controller weakly. It owns the button and the field, so a strong
    // pointer in their actions would form a cycle that is never freed.
    const std::weak_ptr<FilenameTokenController> self = weak_from_this();
    button->setAction([self](platform::Control&) {
        if (const auto controller = self.lock())
            controller->keywordChoosen();
    });
    for (const auto& view : std::vector<std::shared_ptr<platform::View>>{headline, textfield, button})
        content->addSubview(view);

    // Commas and other punctuation typed into the field stay text.
    tokens->setTokenizingCharacters("\n");
    tokens->setAction([self](platform::Control&) {
        if (const auto controller = self.lock())
            controller->controlTextDidChange();
    });
    if (addTokenButton)
        addTokenButton->setAction([self](platform::Control&) {
            if (const auto controller = self.lock())
                controller->addToken();
        });
}

std::string FilenameTokenController::getFilenameForPage(int page, int seq, int sheet,
                                                        std::chrono::system_clock::time_point time, image_job* job,
                                                        std::string* errorStr)
{
    const std::vector<TokenFieldItem> objects = tokens->objectValue();
    // The bits of all barcode tokens are gathered first, so one scan covers the whole template,
    // and a template without barcode tokens causes no scan.
    int wanted = 0;
    for (const TokenFieldItem& item : objects)
        if (item.kind == TokenFieldItem::Kind::Token)
            wanted |= barcodeStringToType(item.text);
    if (wanted != 0 && job)
        job->scanForBarcodes(wanted, true);

    TokenValues values;
    values.page = page;
    values.seq = seq;
    values.sheet = sheet;
    values.time = time;
    values.resolution = job && job->image ? job->image->xres : 0;
    values.sourceFilename = job ? job->sourceFilename : kExampleSourceFilename;

    std::string result;
    result.reserve(64);
    bool barcodeMissing = false;
    for (const TokenFieldItem& item : objects) {
        if (item.kind == TokenFieldItem::Kind::Text) {
            result += item.text;
        } else if (const int types = barcodeStringToType(item.text)) {
            const std::string* code = job ? topmostCode(*job, types) : nullptr;
            if (code)
                result += barcodeText == BarcodeText::InFileName ? harmlessInFileName(*code) : *code;
            else
                result += item.text;
            // Only a page can lack a barcode; in the example, which has no job, the token's text
            // is the expected result.
            barcodeMissing = barcodeMissing || (job && !code);
        } else if (item.text == kKeywordToken) {
            // Asks once per keyword token, so a template with two of them runs the panel twice for
            // one name.
            result += job && errorStr ? askForKeyword() : item.text;
        } else {
            // A token of unknown text expands to that text, and it passes through the same folder
            // cleaning as a known value.
            std::string value = expandValueToken(item.text, values).value_or(item.text);
            result += barcodeText == BarcodeText::InFileName ? withoutFolderSteps(std::move(value)) : value;
        }
    }
    // Added once, however many barcodes are missing, and appended so that messages already
    // collected are kept.
    if (barcodeMissing && errorStr)
        *errorStr += platform::stringWithFormat("%@", {platform::localizedString(kMissingBarcodeMessage)});
    return result;
}

std::string FilenameTokenController::askForKeyword()
{
    std::string keyword;
    // The lambda writes to a local by reference, so the call must wait for it to finish. runModal
    // returns once keywordChoosen stops the modal session, and only then is the field read.
    platform::performOnMainThread(
        [&] {
            platform::Application::shared().runModal(panel);
            panel->orderOut();
            // The field keeps its text for the next file.
            keyword = textfield->stringValue();
        },
        true);
    return keyword;
}

void FilenameTokenController::keywordChoosen()
{
    platform::Application::shared().stopModal(*panel, platform::kModalResponseOK);
}

platform::PlistArray FilenameTokenController::getConfig() const
{
    // The default template, for example, is stored as "Scan-", "text", "Seq# (001)", "token".
    platform::PlistArray pairs;
    for (const TokenFieldItem& item : tokens->objectValue()) {
        pairs.emplace_back(item.text);
        pairs.emplace_back(item.kind == TokenFieldItem::Kind::Token ? kStoredTokenKind : kStoredTextKind);
    }
    return pairs;
}

void FilenameTokenController::setConfig(const platform::PlistArray& config)
{
    std::vector<TokenFieldItem> objects;
    // Comparing i + 1 avoids the wrap-around that size() - 1 would have on an empty array, and
    // drops a value without a kind: of five entries, only the pairs at 0 and 2 are read. A skipped
    // pair still advances by two, so the later ones stay aligned.
    for (std::size_t i = 0; i + 1 < config.size(); i += 2) {
        const std::string* value = config[i].asString();
        const std::string* kind = config[i + 1].asString();
        if (!value || !kind)
            continue;
        if (*kind == kStoredTokenKind)
            objects.push_back(tokenItem(*value));
        else if (*kind == kStoredTextKind)
            objects.push_back(textItem(*value));
    }
    setObjects(std::move(objects));
}

void FilenameTokenController::setDefaultConfig()
{
    setObjects({textItem("Scan-"), tokenItem("Seq# (001)")});
}

void FilenameTokenController::setDefaultConfig2()
{
    setObjects({textItem("Scanned: "), tokenItem("Date (YYYYMMDD)"), textItem(" "), tokenItem("Hour"), textItem(":"),
                tokenItem("Minute"), textItem(":"), tokenItem("Second")});
}

void FilenameTokenController::setObjects(std::vector<TokenFieldItem> objects)
{
    // The field is set first because updateExampleText expands whatever the field then holds.
    tokens->setObjectValue(std::move(objects));
    updateExampleText();
}

void FilenameTokenController::setTarget(std::function<void(FilenameTokenController&)> action)
{
    target = std::move(action);
}

std::shared_ptr<platform::Menu> FilenameTokenController::menuForToken(int index)
{
    menuToken = index >= 0 ? std::optional<std::size_t>(std::size_t(index)) : std::nullopt;
    targetTokenMenu();
    return tokenMenu;
}

bool FilenameTokenController::writeToPasteboard(const std::vector<TokenFieldItem>& objects,
                                                 platform::Pasteboard& pasteboard)
{
    pasteboard.declareTypes({kTokenPasteboardType, platform::kPasteboardTypeString});
    platform::PlistArray archive;
    // Text is archived as a plain string and a token as a dictionary; readFromPasteboard tells the
    // two apart by that shape alone.
    for (const TokenFieldItem& item : objects)
        archive.push_back(item.kind == TokenFieldItem::Kind::Token ? FilenameToken(item.text).archived()
                                                                   : platform::PlistValue(item.text));
    const auto bytes = platform::plistXml(platform::PlistValue(std::move(archive)));
    return bytes && pasteboard.setData(kTokenPasteboardType, *bytes);
}

std::optional<std::vector<TokenFieldItem>> FilenameTokenController::readFromPasteboard(
    const platform::Pasteboard& pasteboard)
{
    if (const auto bytes = pasteboard.data(kTokenPasteboardType)) {
        const auto archive = platform::parsePlist(*bytes, kTokenPasteboardType);
        const platform::PlistArray* pieces = archive ? archive->asArray() : nullptr;
        // Private data that cannot be parsed ends the paste; plain text is tried only when the
        // private type is absent. Single pieces of neither shape are dropped.
        if (!pieces)
            return std::nullopt;
        std::vector<TokenFieldItem> objects;
        for (const platform::PlistValue& piece : *pieces) {
            if (const std::string* text = piece.asString())
                objects.push_back(textItem(*text));
            else if (const auto token = FilenameToken::unarchived(piece))
                objects.push_back(tokenItem(token->text()));
        }
        return objects;
    }
    if (const auto text = pasteboard.string())
        return std::vector<TokenFieldItem>{textItem(*text)};
    return std::nullopt;
}

void FilenameTokenController::addToken()
{
    // Forgets a token whose menu was opened earlier, so that the choice is appended and does not
    // replace that token.
    menuToken.reset();
    targetTokenMenu();
    // The menu pops up at the add button; the headless interface shows
    // nothing, and a chosen item reaches tokenChoosen.
}

void FilenameTokenController::targetTokenMenu()
{
    // Both template controllers are given the same menu, so its items are pointed anew each time
    // it opens; otherwise a choice would reach whichever controller used the menu last.
    const std::weak_ptr<FilenameTokenController> self = weak_from_this();
    // A std::function because the lambda calls itself for submenus. The item actions outlive this
    // call, so they copy `self` and capture nothing by reference.
    const std::function<void(platform::Menu&)> pointAt = [&](platform::Menu& menu) {
        for (const auto& item : menu.items()) {
            if (const auto submenu = item->submenu()) {
                pointAt(*submenu);
            } else if (!item->isSeparator()) {
                item->setAction([self](platform::MenuItem& chosen) {
                    if (const auto controller = self.lock())
                        controller->tokenChoosen(chosen);
                });
            }
        }
    };
    pointAt(*tokenMenu);
}

void FilenameTokenController::tokenChoosen(platform::MenuItem& item)
{
    std::vector<TokenFieldItem> objects = tokens->objectValue();
    // The template may have become shorter since the menu opened; an index past its end appends
    // the token.
    if (menuToken && *menuToken < objects.size())
        objects[*menuToken] = tokenItem(item.title());
    else
        objects.push_back(tokenItem(item.title()));
    setObjects(std::move(objects));
}

void FilenameTokenController::updateExampleText()
{
    if (target)
        target(*this);
    // With neither job nor collector, refreshing the example never scans a page or opens the
    // keyword panel.
    example->setStringValue(getFilenameForPage(1, 1, 1, platform::Clock::wallNow(), nullptr, nullptr));
}
