// The application context: identity, the main window, package information and what it is built from.

#include <gtest/gtest.h>

#include "config/app_config.hpp"

using namespace meridot;

// Builds the context from the embedded bundle and checks every field, so a change to the bundled
// configuration, main window, package metadata, icon or assets has to be mirrored here.
TEST(AppContext, HoldsTheIdentityTheMainWindowAndThePackage) {
  AppContext ctx = build_app_context(embedded_bundle());
  EXPECT_EQ(ctx.config.product_name, "Meridot");
  EXPECT_EQ(ctx.config.version, "0.1.2");
  EXPECT_EQ(ctx.config.identifier, "ru.rovalis.meridot");

  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowConfig& w = ctx.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Meridot — Rovalis");
  EXPECT_EQ(w.width, 1180);
  EXPECT_EQ(w.height, 780);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.resizable);

  EXPECT_EQ(ctx.package.name, "Meridot");
  EXPECT_EQ(ctx.package.authors, "Rovalis");
  EXPECT_EQ(ctx.package.description, "Meridot — десктоп-клиент API «Rovalis»");
  EXPECT_EQ(ctx.package.package_name, "meridot-desktop");
  EXPECT_EQ(ctx.package.version, (SemVer{0, 1, 2, "", ""}));
  // Version order is checked as well as equality: the parsed version must sit strictly above the
  // previous patch and below the next minor release.
  EXPECT_GT(ctx.package.version, *parse_semver("0.1.1"));
  EXPECT_LT(ctx.package.version, *parse_semver("0.2.0"));

  ASSERT_NE(ctx.icon, nullptr);
  EXPECT_EQ(ctx.icon->width, 32u);
  EXPECT_EQ(ctx.icon->height, 32u);
  ASSERT_NE(ctx.assets, nullptr);
  EXPECT_TRUE(ctx.assets->get("/index.html").has_value());
  // The permissions are compared by address, so the context has to point at the shared permission
  // set itself.
  EXPECT_EQ(ctx.permissions, &permission_set());
}

TEST(AppContext, SemanticVersionsParseOrFailOnOneLine) {
  auto full = parse_semver("1.20.3-beta.1+build5");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->major, 1u);
  EXPECT_EQ(full->minor, 20u);
  EXPECT_EQ(full->patch, 3u);
  EXPECT_EQ(full->pre, "beta.1");
  EXPECT_EQ(full->build, "build5");
  // Each malformed text must fail; a leading zero as in "01.2.3", a missing part or an extra part
  // all count. The error text also has to stay on one line.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "a.b.c", "1..3"}) {
    auto r = parse_semver(bad);
    EXPECT_FALSE(r.ok()) << bad;
    if (!r.ok()) {
      EXPECT_EQ(r.error().find('\n'), std::string::npos);
    }
  }
}
