// The program's way to the web module: the bundle's module file, loaded only for a program of its
// own version.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "shell/gtk/window_program/web_side.h"

namespace corvane::testing {
namespace {

const std::string BUNDLE = CORVANE_BUNDLE_DIR;
const std::string MODULE = BUNDLE + "/Contents/Frameworks/libcorvane-web.so";

using Entry = const gtk::WebModule* (*)(const char* program_tag);

TEST(WebModuleFile, AnswersOnlyAProgramOfItsOwnVersion) {
    void* handle = dlopen(MODULE.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "corvane_web_module"));
    ASSERT_NE(entry, nullptr);
    const gtk::WebModule* own = entry(CORVANE_WEB_MODULE_TAG);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own->make_web_side, nullptr);
    EXPECT_NE(own->warm_gl_driver, nullptr);
    for (const char* other : {"0.0.1", "", CORVANE_WEB_MODULE_TAG ".1"}) EXPECT_EQ(entry(other), nullptr) << other;
    EXPECT_EQ(entry(nullptr), nullptr);
    // The rest of the module stays hidden: nothing but the entry to bind to by mistake.
    EXPECT_EQ(dlsym(handle, "_ZN7corvane3gtk14warm_gl_driverEv"), nullptr) << "corvane::gtk::warm_gl_driver()";
}

TEST(WebModuleFile, AMissingModuleIsAnErrorThatNamesIt) {
    std::string error;
    EXPECT_EQ(gtk::load_web_module("/nonexistent/Corvane.app/Contents/MacOS/corvane", error), nullptr);
    EXPECT_NE(error.find("cannot load the web module"), std::string::npos) << error;
    EXPECT_NE(error.find("/nonexistent/Corvane.app/Contents/Frameworks/libcorvane-web.so"), std::string::npos) << error;
}

TEST(WebModuleFile, TheBundlesModuleLoadsBesideItsProgram) {
    std::string error;
    const gtk::WebModule* module = gtk::load_web_module(BUNDLE + "/Contents/MacOS/corvane", error);
    ASSERT_NE(module, nullptr) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(gtk::load_web_module(BUNDLE + "/Contents/MacOS/corvane", error), module) << "loaded once";
}

}  // namespace
}  // namespace corvane::testing
