// Sprites downloaded by a built game run by the test host's program from
// the local HTTP test server: sprite_add, sprite_replace and sprite_add_ext
// of "http://" names, each ending in its Image Loaded event with the HTTP
// status and the load's status, the sprite filled before the event.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../network/PeerSupport.h"
#include "FileGame.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace fs = std::filesystem;

namespace {

// Every event prints: filename, http_status, status, the sprite's frame
// count and width (1 while it has no frames); the game ends after `events` events (or ten seconds).
std::string GameText(const std::string& base, int events) {
    using filegame::Code;
    const std::string auth = "http://user:secret@" + base.substr(std::string("http://").size());
    Code c;
    c.Raw("push.i.e 0\npop.v.i global.$n$\npush.i.e 0\npop.v.i global.$f$\n");
    c.Store("u", "sprite_add", {base + "/png/24/8/00ff00ff", 2.0, 0.0, 0.0, 0.0, 0.0});
    c.Raw("push.v self.$u$\ncall.i sprite_get_number(1)\ncall.i show_debug_message(1)\npopz.v\n");
    c.Call("sprite_add", {base + "/missing.png", 1.0, 0.0, 0.0, 0.0, 0.0});
    c.Call("sprite_add", {auth + "/hello", 1.0, 0.0, 0.0, 0.0, 0.0});
    c.Print("sprite_replace", {0.0, base + "/png/6/5/0000ffff", 1.0, 0.0, 0.0, 0.0, 0.0});
    c.Call("sprite_add_ext", {base + "/png/30/10/ff0000ff", 3.0, 0.0, 0.0, 0.0});
    c.Call("sprite_add_ext", {base + "/missing.png", 1.0, 0.0, 0.0, 0.0});
    c.Call("sprite_add_ext", {base + "/hello", 1.0, 0.0, 0.0, 0.0});
    c.Call("sprite_add_ext", {std::string("http://127.0.0.1:1/refused.png"), 1.0, 0.0, 0.0, 0.0});
    c.Say("started");
    const std::string field = "conv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n";
    const std::string show = "call.i show_debug_message(1)\npopz.v\n";
    std::string ev;
    for (const char* key : {"filename", "http_status", "status"})
        ev += std::string("push.s \"") + key + "\"\n" + field + show;
    for (const char* query : {"sprite_get_number", "sprite_get_width"})
        ev += "push.s \"id\"\n" + field + "call.i " + query + "(1)\n" + show;
    ev += "push.v global.$n$\npush.i.e 1\nadd.i.v\npop.v.v global.$n$\n";
    const std::string step =
        "push.v global.$f$\npush.i.e 1\nadd.i.v\npop.v.v global.$f$\n"
        "push.v global.$n$\npush.i.e " +
        std::to_string(events) +
        "\nset.i.v ge\nbt done\n"
        "push.v global.$f$\npush.i.e 600\nset.i.v lt\nbt wait\n"
        "done:\ncall.i game_end(0)\npopz.v\nwait:\n";
    return R"([game]
name = downloads

[sprite spr_box]
size = 16 12
colour = 0xFF0000FF

[object obj_fetch]
event create = fetch_create
event step 0 = fetch_step
event other 60 = fetch_loaded

[room rm_start]
instance obj_fetch 0 0

[code fetch_create]
)" + c.Text() +
           "\n[code fetch_step]\n" + step + "\n[code fetch_loaded]\n" + ev;
}

TEST(SpriteDownloadGame, UrlsLoadThroughTheHttpClientAndReportTheirEvents) {
    nettest::Peer server;
    ASSERT_TRUE(server.Start({"http"}));
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    const fs::path root = fs::path(::testing::TempDir()) / "vorrel_sprite_downloads";
    fs::remove_all(root);
    fs::create_directories(root);
    const auto image = vtest::BuildGame(GameText(base, 8));
    // The game waits 600 frames for its downloads: paced, that is 20 s of
    // real time (unpaced frames could use them up first).
    vtest::WriteFile((root / "data.win").string(), image.bytes);
    int status = -1;
    const std::string out =
        vtest::RunCommand("cd " + root.string() + " && XDG_DATA_HOME=" + (root / "appdata").string() + " " +
                              VORREL_APP + " -paced -game " + (root / "data.win").string() + " 2>&1",
                          &status);
    EXPECT_EQ(status, 0) << out;
    // Empty at once; sprite_replace of a URL answers a reference to 0 (false).
    EXPECT_NE(out.find("0\nref sprite spr_box\nstarted\n"), std::string::npos) << out;
    const std::string auth = "http://user:secret@127.0.0.1:" + std::to_string(server.Port());
    // filename, http_status, status, frames, width of each event.
    const std::string events[] = {
        // sprite_add: two frames of 12 pixels; data that arrived with 404
        // or does not decode changes nothing, but the download itself worked.
        base + "/png/24/8/00ff00ff\n200\n0\n2\n12\n",
        base + "/missing.png\n404\n0\n0\n1\n",
        auth + "/hello\n200\n0\n0\n1\n",
        // sprite_replace keeps the slot and takes the downloaded image.
        base + "/png/6/5/0000ffff\n200\n0\n1\n6\n",
        // sprite_add_ext: a strip of three frames; no data (-4) for the 404
        // and for a refused connection; undecodable data (-5).
        base + "/png/30/10/ff0000ff\n200\n0\n3\n10\n",
        base + "/missing.png\n404\n-4\n0\n1\n",
        base + "/hello\n200\n-5\n0\n1\n",
        "http://127.0.0.1:1/refused.png\n0\n-4\n0\n1\n",
    };
    for (const std::string& e : events) EXPECT_NE(out.find(e), std::string::npos) << e << "\n" << out;
    // The failed decode is reported without the URL's password.
    EXPECT_NE(out.find("Failed to decode data in Sprite_Add http://127.0.0.1:"), std::string::npos) << out;
    EXPECT_EQ(out.find("Failed to decode data in Sprite_Add http://user"), std::string::npos) << out;
    fs::remove_all(root);
}

}  // namespace
