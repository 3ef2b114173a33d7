// The tray item's menu as built from the app's description.
#include <gtk/gtk.h>

#include <filesystem>

#include "shell/gtk/tray_program/tray_item.h"
#include "shell_harness.h"

namespace corvane::testing {
namespace {

struct MenuRow {
    std::string label;  // "---" for a separator
    bool enabled;
    bool operator==(const MenuRow&) const = default;
};

std::vector<MenuRow> rows(GtkWidget* menu) {
    std::vector<MenuRow> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* child = children; child; child = child->next) {
        GtkWidget* item = GTK_WIDGET(child->data);
        if (GTK_IS_SEPARATOR_MENU_ITEM(item))
            out.push_back({"---", true});
        else
            out.push_back({gtk_menu_item_get_label(GTK_MENU_ITEM(item)), bool(gtk_widget_get_sensitive(item))});
    }
    g_list_free(children);
    return out;
}

GtkMenuItem* item_labelled(GtkWidget* menu, const std::string& label) {
    GtkMenuItem* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* child = children; child; child = child->next) {
        if (GTK_IS_SEPARATOR_MENU_ITEM(child->data)) continue;
        if (label == gtk_menu_item_get_label(GTK_MENU_ITEM(child->data))) found = GTK_MENU_ITEM(child->data);
    }
    g_list_free(children);
    return found;
}

TEST(TrayItem, BuildsTheMenuInOrderAndReportsChoices) {
    SKIP_WITHOUT_DISPLAY();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    std::vector<std::string> chosen;
    std::filesystem::path folder;
    {
        gtk::TrayItem tray([&](const std::string& id) { chosen.push_back(id); });
        TrayDefinition definition{"main", "Corvane", "\x89PNG\r\n\x1a\nicon bytes", {}, ""};
        definition.menu = {
            {"status", "Corvane: checking…", false, false},
            {"", "", true, true},
            {"open", "Open Corvane", true, false},
            {"quit", "Quit Corvane", true, false},
        };
        ASSERT_EQ(tray.build(definition, "Corvane"), std::nullopt);
        EXPECT_EQ(rows(tray.menu()),
                  (std::vector<MenuRow>{
                      {"Corvane: checking…", false}, {"---", true}, {"Open Corvane", true}, {"Quit Corvane", true}}));
        folder = tray.icon_folder();
        std::ifstream icon(folder / "corvane-tray.png", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(icon), {}), definition.icon_png);

        tray.set_text("status", "Corvane: ready · new jobs paused");
        EXPECT_EQ(tray.text("status"), "Corvane: ready · new jobs paused");
        tray.set_text("nothing", "ignored");
        EXPECT_EQ(tray.text("nothing"), std::nullopt);

        gtk_menu_item_activate(item_labelled(tray.menu(), "Quit Corvane"));
        gtk_menu_item_activate(item_labelled(tray.menu(), "Open Corvane"));
        EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "open"}));
    }
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the icon is cleaned away with the item";
}

TEST(TrayItem, TheSymbolicSvgIsTheIconWhereThereIsOne) {
    SKIP_WITHOUT_DISPLAY();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    std::filesystem::path folder;
    {
        gtk::TrayItem tray([](const std::string&) {});
        TrayDefinition definition{
            "main", "Corvane", "\x89PNG\r\n\x1a\nicon bytes", {{"quit", "Quit", true, false}}, ""};
        definition.icon_svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
        ASSERT_EQ(tray.build(definition, "Corvane"), std::nullopt);
        folder = tray.icon_folder();
        std::ifstream icon(folder / "corvane-tray-symbolic.svg", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(icon), {}), definition.icon_svg);
        EXPECT_FALSE(std::filesystem::exists(folder / "corvane-tray.png"));
    }
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the icon is cleaned away with the item";
}

TEST(TrayItem, AnIconThatCannotBeWrittenIsTheError) {
    SKIP_WITHOUT_DISPLAY();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    std::string runtime = saved ? saved : "";
    // g_get_user_runtime_dir() is read once per process; a folder that vanished stands in.
    auto folder = std::filesystem::path(g_get_user_runtime_dir());
    auto moved = folder.string() + ".moved";
    std::filesystem::rename(folder, moved);
    gtk::TrayItem tray([](const std::string&) {});
    auto error = tray.build(TrayDefinition{"main", "Corvane", "png", {}, ""}, "Corvane");
    std::filesystem::rename(moved, folder);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with("cannot create a folder for the tray icon: ")) << *error;
}

}  // namespace
}  // namespace corvane::testing
