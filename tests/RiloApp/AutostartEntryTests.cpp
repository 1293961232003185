// The autostart entry in a private folder: written for the executable with
// the Exec key's quoting, left alone while it matches, removed when off, and
// found under $XDG_CONFIG_HOME.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "RiloApp/AutostartEntry.h"
#include "platform/foundation/Paths.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchFolder.h"

using namespace rilo;
namespace fs = std::filesystem;

namespace {

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ino_t inode(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

}  // namespace

TEST(AutostartEntry, WritesTheEntryOnlyWhenItDiffersAndRemovesIt) {
    const testsupport::ScratchFolder folder("wrenly-autostart");
    const AutostartEntry entry(folder.path() / "config" / "autostart", "/opt/wrenly/bin/wrenly");
    EXPECT_EQ(entry.path(), folder.path() / "config" / "autostart" / "ai.getwrenly.wrenly.desktop");

    entry.apply(true);
    EXPECT_EQ(readWhole(entry.path()),
              "[Desktop Entry]\nType=Application\nName=Wrenly\nExec=/opt/wrenly/bin/wrenly\nTerminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    const ino_t written = inode(entry.path());
    entry.apply(true);
    EXPECT_EQ(inode(entry.path()), written);

    // An entry that starts something else is put right.
    { std::ofstream(entry.path()) << "[Desktop Entry]\nExec=/usr/bin/old-wrenly\n"; }
    entry.apply(true);
    EXPECT_EQ(readWhole(entry.path()), entry.contents());
    EXPECT_EQ(fs::directory_iterator(entry.path().parent_path())->path(), entry.path());  // no leftovers

    entry.apply(false);
    EXPECT_FALSE(fs::exists(entry.path()));
    entry.apply(false);
    EXPECT_FALSE(fs::exists(entry.path()));
}

TEST(AutostartEntry, QuotesTheExecutableAsTheExecKeyAsks) {
    struct Case {
        const char* executable;
        const char* exec;
    };
    const std::vector<Case> cases = {
        {"/opt/wrenly/wrenly", "/opt/wrenly/wrenly"},
        {"/home/a b/wrenly", "\"/home/a b/wrenly\""},
        {"/home/it's/wrenly", "\"/home/it's/wrenly\""},
        {"/home/a$b`c/wrenly", "\"/home/a\\\\$b\\\\`c/wrenly\""},
        {"/home/say \"hi\"/wrenly", "\"/home/say \\\\\"hi\\\\\"/wrenly\""},
        {"/home/back\\slash/wrenly", "\"/home/back\\\\\\\\slash/wrenly\""},
        {"/home/100%/wrenly", "/home/100%%/wrenly"},
    };
    for (const auto& c : cases) {
        const std::string text = AutostartEntry("/unused", c.executable).contents();
        EXPECT_NE(text.find(std::string("\nExec=") + c.exec + "\n"), std::string::npos) << c.executable << "\n" << text;
    }
    EXPECT_THROW((void)AutostartEntry("/unused", "/home/two\nlines/wrenly").contents(), std::invalid_argument);
}

TEST(AutostartEntry, FollowsXdgConfigHomeAndNamesTheRunningExecutable) {
    const testsupport::ScratchFolder folder("wrenly-autostart");
    ScopedEnvironment environment;
    environment.set("XDG_CONFIG_HOME", folder.path().string());
    const AutostartEntry entry = AutostartEntry::forThisProcess();
    EXPECT_EQ(entry.path(), folder.path() / "autostart" / AutostartEntry::fileName);
    // Read as a desktop's launcher reads it when it starts the entry (the
    // key's value, then its words), wherever this program lies: a folder
    // whose name holds a blank is quoted.
    entry.apply(true);
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, entry.path().c_str(), G_KEY_FILE_NONE, nullptr)) << entry.contents();
    gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    gchar** words = nullptr;
    const bool parsed = exec && g_shell_parse_argv(exec, nullptr, &words, nullptr);
    EXPECT_TRUE(parsed) << entry.contents();
    if (parsed) {
        EXPECT_EQ(fs::path(words[0]), fs::read_symlink("/proc/self/exe")) << entry.contents();
    }
    g_strfreev(words);
    g_free(exec);
    g_key_file_free(file);

    environment.set("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(AutostartEntry::forThisProcess().path(),
              platform::homeDirectory() / ".config" / "autostart" / AutostartEntry::fileName);
}

TEST(AutostartEntry, AFolderThatCannotBeMadeIsAnError) {
    const testsupport::ScratchFolder folder("wrenly-autostart");
    { std::ofstream(folder.path() / "autostart") << "a file where the folder should be"; }
    const AutostartEntry entry(folder.path() / "autostart", "/opt/wrenly/bin/wrenly");
    EXPECT_THROW(entry.apply(true), fs::filesystem_error);
    EXPECT_EQ(readWhole(folder.path() / "autostart"), "a file where the folder should be");
}
