// Which of WebKit's proposed context-menu entries the host keeps over the main page.
#include "shell/gtk/page_menus.hpp"

#include <gtest/gtest.h>

namespace {

using bw::gtk::kept_menu_entries;
using bw::gtk::MenuEntry;

constexpr MenuEntry kSeparator{WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, true};
constexpr MenuEntry item(WebKitContextMenuAction action) { return {action, false}; }

// A menu as WebKit proposes it over a text box, with navigation and inspector entries mixed in.
const std::vector<MenuEntry> kTextBoxMenu = {
    item(WEBKIT_CONTEXT_MENU_ACTION_CUT),
    item(WEBKIT_CONTEXT_MENU_ACTION_COPY),
    item(WEBKIT_CONTEXT_MENU_ACTION_PASTE),
    item(WEBKIT_CONTEXT_MENU_ACTION_DELETE),
    kSeparator,
    item(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL),
    kSeparator,
    item(WEBKIT_CONTEXT_MENU_ACTION_RELOAD),
    kSeparator,
    item(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT),
    kSeparator,
    item(WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI),
};

TEST(PageMenus, OverATextBoxOnlyEditingEntriesStayWithOneSeparatorBetweenGroups) {
  // The reload and inspector entries go; the three separators around them collapse into one.
  EXPECT_EQ(kept_menu_entries(kTextBoxMenu, /*editable=*/true, /*selection=*/false),
            (std::vector<bool>{true, true, true, true, true, true, true, false, false, false, false, true}));
}

TEST(PageMenus, OverSelectedTextOnlyCopyStays) {
  std::vector<MenuEntry> proposed = {item(WEBKIT_CONTEXT_MENU_ACTION_COPY), kSeparator,
                                     item(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK),
                                     item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW)};
  EXPECT_EQ(kept_menu_entries(proposed, false, true), (std::vector<bool>{true, false, false, false}));
}

TEST(PageMenus, ElsewhereNothingStays) {
  std::vector<MenuEntry> page = {item(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK), item(WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD),
                                 item(WEBKIT_CONTEXT_MENU_ACTION_STOP), item(WEBKIT_CONTEXT_MENU_ACTION_RELOAD)};
  EXPECT_EQ(kept_menu_entries(page, false, false), std::vector<bool>(4, false));
  // A selection outside a text box keeps no editing entry but "Copy".
  EXPECT_EQ(kept_menu_entries({item(WEBKIT_CONTEXT_MENU_ACTION_PASTE), kSeparator}, false, true),
            (std::vector<bool>{false, false}));
  EXPECT_TRUE(kept_menu_entries({}, true, true).empty());
}

}  // namespace
