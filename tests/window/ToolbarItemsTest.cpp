// The toolbar's item sets and the user's changes to them.
#include "WindowTestSupport.h"
#include "window/AccessKeys.h"
#include "window/ToolbarItems.h"
#include "window/ToolbarMenu.h"

#include <QMenu>

namespace tarnwell::test {
namespace {

TEST(ToolbarItems, StoredListsAreCleanedAndToggledInAllowedOrder) {
  using namespace toolbarItems;
  // A list with nothing usable in it, whether empty or full of unknown ids, falls back to the
  // default items and leaves no bare toolbar.
  EXPECT_EQ(sanitized({}), defaultIds());
  EXPECT_EQ(sanitized({"nonsense"}), defaultIds());
  // A repeated item is dropped and so is an unknown one, but "space" may stand more than once.
  EXPECT_EQ(sanitized({"up", "up", "space", "space", "zzz", "open"}),
            (QStringList{"up", "space", "space", "open"}));
  EXPECT_EQ(allowedIds().mid(defaultIds().size()), (QStringList{"open", "showInFinder", "rename"}));

  // Taking an item out and putting it back restores the default order, so it returns to its old
  // place and not to the end.
  QStringList ids = toggled(defaultIds(), "delete");
  EXPECT_FALSE(ids.contains("delete"));
  ids = toggled(ids, "delete");
  EXPECT_EQ(ids, defaultIds());
  // The allowed order puts "up" between "back" and "search", and that decides where it goes in.
  ids = toggled(QStringList{"back", "search"}, "up");
  EXPECT_EQ(ids, (QStringList{"back", "up", "search"}));
  ids = toggled(ids, "rename");
  EXPECT_EQ(ids.last(), "rename");
  // An id that is not allowed leaves the list untouched.
  EXPECT_EQ(toggled(ids, "unknown"), ids);
}

TEST(ToolbarItems, EachCommandItemHasItsLabelAndTip) {
  const auto item = toolbarItems::item("recompress");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->label, "Save As");
  EXPECT_EQ(item->command, WindowCommand::recompress);
  EXPECT_EQ(toolbarItems::item("showInFinder")->label, "Show in File Manager");
  EXPECT_EQ(toolbarItems::item("showInFinder")->toolTip, "Show the archive file in the file manager");
  // Search has a place in the toolbar but is no command item, so the lookup comes back empty; the
  // command openWith likewise has no item.
  EXPECT_FALSE(toolbarItems::item("search"));
  EXPECT_EQ(toolbarItems::itemFor(WindowCommand::goUp)->id, "up");
  EXPECT_FALSE(toolbarItems::itemFor(WindowCommand::openWith));
}

TEST(ToolbarItems, TheToolbarsMenuReachesEachItemByALetterOfItsOwn) {
  QMenu menu;
  const QStringList current = {"back", "up", "search"};
  // Fills the menu and returns the action that restores the defaults, which has to stand last.
  QAction* reset = toolbarMenu::fill(menu, current);
  ASSERT_NE(reset, nullptr);
  // plain() takes the access key's mark out of the text, so the check does not depend on which
  // letter was chosen.
  EXPECT_EQ(accessKeys::plain(reset->text()), "Restore Default Items");
  QString keys;
  QStringList checked;
  for (QAction* a : menu.actions()) {
    if (a->isSeparator()) continue;
    SCOPED_TRACE(a->text().toStdString());
    const QChar key = accessKeys::keyOf(a->text());
    EXPECT_FALSE(key.isNull());
    // Two entries with one letter would make the key ambiguous, so each letter is checked against
    // those collected so far.
    EXPECT_FALSE(keys.contains(key));
    keys += key;
    if (a->isChecked()) checked << a->data().toString();
  }
  // The ticked ids are gathered in menu order; this matches because the current list already
  // follows that order.
  EXPECT_EQ(checked, current);
  EXPECT_EQ(menu.actions().last(), reset);
}

}  // namespace
}  // namespace tarnwell::test
