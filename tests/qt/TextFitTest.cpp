// The settings window in German, French and English on screen: no label,
// checkbox, button, pop-up entry or tab shows its text cut, and no control
// is cut or covers another. Qt measures the texts and controls in the
// widgets' own fonts and styles, the judge of what a person sees.

#include "MainLoop.hpp"
#include "OnScreen.hpp"
#include "TestSupport.hpp"

#include "app/AppController.hpp"
#include "app/interface/InterfaceTexts.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/ui/Responder.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {


// How many pixels more than its width a widget needs to show `text` whole;
// 0 when it fits.
int shortfall(const QWidget& widget, const QString& text, int decoration)
{
    const int needed = widget.fontMetrics().horizontalAdvance(text) + decoration;
    return std::max(0, needed - widget.width());
}

// Every text the widget shows, with the pixels it lacks for it.
std::vector<std::pair<QString, int>> cutTexts(QWidget& widget)
{
    QStyle& style = *widget.style();
    std::vector<std::pair<QString, int>> cut;
    const auto judge = [&](const QString& text, int lacking) {
        if (!text.isEmpty() && lacking > 0)
            cut.emplace_back(text, lacking);
    };
    if (auto* label = qobject_cast<QLabel*>(&widget)) {
        const QMargins margins = label->contentsMargins();
        judge(label->text(), shortfall(widget, label->text(), margins.left() + margins.right() + 2 * label->margin()));
    } else if (qobject_cast<QCheckBox*>(&widget) || qobject_cast<QRadioButton*>(&widget)) {
        // The box and its gap come before the text.
        auto& button = static_cast<QAbstractButton&>(widget);
        const bool box = qobject_cast<QCheckBox*>(&widget);
        const int decoration = style.pixelMetric(box ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth, nullptr, &widget)
                               + style.pixelMetric(box ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing, nullptr, &widget);
        judge(button.text(), shortfall(widget, button.text(), decoration));
    } else if (auto* push = qobject_cast<QPushButton*>(&widget)) {
        const int decoration = 2 * (style.pixelMetric(QStyle::PM_ButtonMargin, nullptr, &widget) / 2
                                    + style.pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &widget));
        judge(push->text(), shortfall(widget, push->text(), decoration));
    } else if (auto* popUp = qobject_cast<QComboBox*>(&widget)) {
        // Every entry the person can choose must fit the closed pop-up.
        QStyleOptionComboBox option;
        option.initFrom(popUp);
        option.frame = true;
        const QRect field = style.subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, popUp);
        for (int i = 0; i < popUp->count(); ++i)
            judge(popUp->itemText(i), shortfall(widget, popUp->itemText(i), widget.width() - field.width()));
    } else if (auto* tabs = qobject_cast<QTabWidget*>(&widget)) {
        // The tabs show side by side, without scrolling and without eliding.
        QTabBar& bar = *tabs->tabBar();
        for (int i = 0; i < bar.count(); ++i) {
            judge(bar.tabText(i), bar.tabRect(i).right() + 1 - tabs->width());
            judge(bar.tabText(i), bar.fontMetrics().horizontalAdvance(bar.tabText(i)) - bar.tabRect(i).width());
        }
    }
    return cut;
}

class TextFit : public testing::TestWithParam<const char*>
{
protected:
    TextFit()
    {
        screen();
        if (std::string(GetParam()) != "en")
            controller.internationalize(InterfaceTexts(
                platform::StringTable::load(*platform::Bundle::atPath(testsupport::fromEnvironment("ONDREL_TEST_QT_CATALOGUES")),
                                            {GetParam()}),
                "Ondrel"));
        else
            controller.internationalize();
        s.window->makeKeyAndOrderFront();
    }
    ~TextFit() override
    {
        s.window->orderOut();
        screen().update();
    }

    platform::Responder responder{[](const std::string& what) { ADD_FAILURE() << "unexpected dialog: " << what; }};
    MainInterface ui = buildMainInterface();
    AppController controller{ui};
    SettingsWindow& s = ui.settings;
};

TEST_P(TextFit, NoTextOfTheSettingsWindowIsCut)
{
    if (std::string(GetParam()) != "en") {
        ASSERT_NE(s.tabView->itemAt(0)->label, "Filing") << "the catalogue was not read";
    }
    for (int tab = 0; tab < s.tabView->numberOfItems(); ++tab) {
        s.tabView->selectItemAt(tab);
        screen().update();
        QWidget* window = screen().widgetFor(*s.window);
        ASSERT_NE(window, nullptr);
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            if (!widget->isVisible())
                continue;
            for (const auto& [text, lacking] : cutTexts(*widget))
                ADD_FAILURE() << "tab " << s.tabView->itemAt(tab)->identifier << ": \"" << text.toStdString() << "\" lacks "
                              << lacking << " px in its " << widget->metaObject()->className() << " "
                              << widget->width() << " px wide";
        }
    }
}

// A widget as a failure names it: its class and its text, if any.
std::string named(const QWidget& widget)
{
    std::string name = widget.metaObject()->className();
    const QVariant text = widget.property("text");
    if (text.isValid() && !text.toString().isEmpty())
        name += " \"" + text.toString().toStdString() + "\"";
    return name;
}

// The controls of the window's content and of each tab lie within their
// view and none covers another; no radio button is lower than the button
// its style draws.
TEST_P(TextFit, EveryControlOfTheSettingsWindowIsWholeAndApart)
{
    for (int tab = 0; tab < s.tabView->numberOfItems(); ++tab) {
        s.tabView->selectItemAt(tab);
        screen().update();
        for (const auto& view : {s.window->contentView(), s.tabView->itemAt(tab)->view}) {
            QWidget* container = screen().widgetFor(*view);
            ASSERT_NE(container, nullptr);
            std::vector<QWidget*> controls;
            for (QWidget* widget : container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                if (widget->isVisible())
                    controls.push_back(widget);
            const std::string where = "tab " + s.tabView->itemAt(tab)->identifier + ": ";
            for (std::size_t i = 0; i < controls.size(); ++i) {
                const QRect frame = controls[i]->geometry();
                EXPECT_TRUE(container->rect().contains(frame)) << where << named(*controls[i]) << " leaves its view";
                for (std::size_t j = i + 1; j < controls.size(); ++j)
                    EXPECT_FALSE(frame.intersects(controls[j]->geometry()))
                        << where << named(*controls[i]) << " covers " << named(*controls[j]);
            }
            // A radio matrix's cells are as high as their buttons.
            for (QRadioButton* cell : container->findChildren<QRadioButton*>()) {
                if (cell->isVisible()) {
                    EXPECT_GE(cell->height(), cell->minimumSizeHint().height()) << where << named(*cell) << " is squeezed";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, TextFit, testing::Values("en", "de", "fr"));

}  // namespace
