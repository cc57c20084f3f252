// The requester window, its panels and gadgets, element changes, and drawing into the screen.
#include "host_fixture.h"

#include <cstring>

#include "vzmsgq.h"
#include "vztarngui.h"
#include "vztarnreq.h"
#include "vztarnres.h"

namespace {

using simtest::HostTest;

// Calls the host's GUI functions as the operator would, then reads the simulated screen, gadgets
// and draw log back through w() to see what each call left behind. SetUp opens a fresh 600 × 400
// request window for each test, and the tests build their own panels and gadgets inside it from
// the handles in dialog. Labels and help texts are passed as resource string pointers, and the
// simulation reports them as string ids.
class Gui : public HostTest {
protected:
  RequestDescriptor dialog{};
  VZHANDLE strings = 0;

  void SetUp() override {
    // Must come first: it resets the world, which would discard strings, a message queue or a
    // window made earlier.
    HostTest::SetUp();
    strings = resLoadStrings("kvartet");
    w().gui.setVisibleArea(100, 50, 1099, 849); // 1000 × 800
    dialog.width = 600;
    dialog.height = 400;
    dialog.msgPort = msgQCreate(100, 44, 0);
    dialog.title = resGetString(strings, 200);
    dialog.flags = CREQ_WINDOW_FLAGS;
    // Fills in the window, root panel and button handles that the tests read from dialog. The
    // ASSERT keeps a test body from running without a window.
    ASSERT_EQ(creqCreateRequest(&dialog), 0);
  }
};

TEST_F(Gui, WindowIsCentredAndItsPanelsKnowTheirScreenPlace) {
  const sim::Window *win = w().gui.window(dialog.window);
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(win->x, 300); // 100 + (1000 - 600) / 2
  EXPECT_EQ(win->y, 250); // 50 + (800 - 400) / 2
  EXPECT_EQ(win->titleId, 200);
  EXPECT_NE(dialog.rootPanel, 0u);
  EXPECT_NE(dialog.okButton, 0u);
  EXPECT_NE(dialog.okButton, dialog.cancelButton);
  VZHANDLE panel = cgCreatePanel(dialog.window, 238, 16, 300, 200, 64, 0, 0);
  int16_t rect[4] = {};
  // The rectangle is x, y, width, height on the screen: 300 + 238 = 538 and 250 + 16 = 266.
  ASSERT_EQ(cgGetPanelRect(panel, rect), 0);
  EXPECT_EQ(std::vector<int16_t>(rect, rect + 4), (std::vector<int16_t>{538, 266, 300, 200}));
  // The count includes calls already made, so the successful one above was the first and the next
  // one fails.
  w().recorder.failAt("cgGetPanelRect", 2);
  EXPECT_EQ(cgGetPanelRect(panel, rect), -1);
  EXPECT_EQ(cgCreatePanel(0x1234, 0, 0, 1, 1, 64, 0, 0), 0u);

  // Deleting the window takes its panels and gadgets along.
  cgAddClickGadget(panel, 0, 0, 10, 10, CG_FLAG_CLICK, nullptr);
  ASSERT_EQ(creqDeleteRequest(&dialog), 0);
  EXPECT_TRUE(w().gui.panels().empty());
  EXPECT_TRUE(w().gui.gadgets().empty());
  // A second delete of the same descriptor is refused and adds no release, so the window's is
  // still the last one.
  EXPECT_EQ(creqDeleteRequest(&dialog), -1);
  EXPECT_EQ(w().recorder.released().back().first, "window");
}

TEST_F(Gui, GadgetsKeepWhatTheOperatorGaveThem) {
  VZHANDLE panel = cgCreatePanel(dialog.window, 0, 0, 218, 100, 64, 0, 0);
  auto *ext = static_cast<uint8_t *>(cgAllocGadExt());
  ASSERT_NE(ext, nullptr);
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(ext[i], 0) << i;
  }
  const XCHAR *help = resGetString(strings, 208);
  // The help text's pointer sits at byte 8 of the extension block.
  std::memcpy(ext + 8, &help, sizeof help);
  const uint32_t time = cgAddTimeGadget(panel, 110, 8, 100, 24, 0, ext);
  // The block is reused for the next gadget. The time gadget still reports help 208 below, so its
  // values were taken when it was added.
  std::memset(ext, 0, 32);
  ext[20] = 1;
  const uint32_t camera =
      cgAddTextButton(panel, 8, 40, 134, 24, resGetString(strings, 204), CG_FLAG_TOGGLE | 1, ext);
  const uint32_t stop =
      cgAddImageButton(panel, 110, 70, 32, 24, resGetImage(cgGetGuiResource(), 550), 0, nullptr);

  // Taken once all gadgets exist. The later checks read through t and c, so they see the changes
  // made in between.
  const sim::Gadget *t = w().gui.gadget(time);
  EXPECT_EQ(t->helpId, 208);
  EXPECT_TRUE(t->hasExt);
  const sim::Gadget *c = w().gui.gadget(camera);
  EXPECT_EQ(c->name, "camera2");
  EXPECT_TRUE(c->selected);
  EXPECT_EQ(c->extWord, 1);
  EXPECT_EQ(c->helpId, -1);
  EXPECT_EQ(w().gui.gadget(stop)->name, "stop");
  EXPECT_EQ(w().gui.gadget(stop)->imageId, 550);
  EXPECT_EQ(w().gui.gadget(dialog.okButton)->name, "ok");

  // Attributes, by the window, the panel or the root panel that holds the element.
  EXPECT_EQ(cgChangeElement(dialog.window, time, CG_ATTR_TIME_VALUE, 1234, 1), 0);
  EXPECT_EQ(cgChangeElement(panel, camera, CG_ATTR_TEXT,
                            reinterpret_cast<uintptr_t>(resGetString(strings, 206)), 1),
            0);
  EXPECT_EQ(cgChangeElement(panel, camera, CG_ATTR_KEY, 0x31, 0), 0);
  EXPECT_EQ(cgChangeElement(dialog.rootPanel, dialog.cancelButton, CG_ATTR_BUTTON_ROLE, 2, 0), 0);
  // An unknown holder is refused even with a valid gadget id, and the key stays 0x31 as checked
  // below.
  EXPECT_EQ(cgChangeElement(0x4444, camera, CG_ATTR_KEY, 1, 0), -1);
  EXPECT_EQ(t->timeValue, 1234u);
  EXPECT_EQ(c->labelId, 206);
  EXPECT_EQ(c->name, "camera2"); // the script's name stays with what it was created as
  EXPECT_EQ(c->key, 0x31);
  EXPECT_EQ(w().gui.gadget(dialog.cancelButton)->role, 2);

  // Buttons are pressed and released, displays shown and greyed, buttons marked.
  cgInactivateElement(dialog.window, camera);
  cgInactivateElement(dialog.window, time);
  // For the toggle button inactivating clears the selection it was created with; for the time
  // display it clears active.
  EXPECT_FALSE(c->selected);
  EXPECT_FALSE(t->active);
  cgActivateElement(dialog.window, time);
  EXPECT_TRUE(t->active);
  cgBeepElement(dialog.rootPanel, camera);
  EXPECT_TRUE(c->beeped);
  cgUnBeepElement(dialog.rootPanel, camera);
  EXPECT_FALSE(c->beeped);

  cgFreeGadExt(ext);
  EXPECT_EQ(w().recorder.released().back().first, "gadext");
}

TEST_F(Gui, DrawingFillsTheScreenWithinItsEdges) {
  const uint32_t colour = cgGetNewGuiColorYUV(19);
  EXPECT_EQ(colour, cgGetNewGuiColorYUV(19));
  EXPECT_NE(colour, cgGetNewGuiColorYUV(2));
  // Sets the current colour, which cgRectFill uses because it takes none itself.
  cgSetColorYUV(colour);
  cgRectFill(0, 10, 20, 13, 22); // inclusive corners
  EXPECT_EQ(w().gui.pixel(10, 20), colour);
  EXPECT_EQ(w().gui.pixel(13, 22), colour);
  EXPECT_NE(w().gui.pixel(14, 22), colour);
  EXPECT_NE(w().gui.pixel(13, 23), colour);
  cgRectFill(0, -5, -5, 2000, 2000); // clipped to the screen
  EXPECT_EQ(w().gui.pixel(1279, 1023), colour);

  std::vector<uint32_t> tile(4 * 3);
  for (size_t i = 0; i < tile.size(); ++i) {
    tile[i] = 0xFF000000u | static_cast<uint32_t>(i);
  }
  // Rows are 16 bytes, 4 pixels of 4 bytes. Only columns 0..2 and rows 0..1 land on the screen, so
  // pixel (1279, 1023) is column 2 of row 1: 1 * 4 + 2 = tile[6].
  EXPECT_EQ(cgmxYUVAtoOvl(tile.data(), 0, 16, 1277, 1022, 4, 3), 0); // partly off the screen
  EXPECT_EQ(w().gui.pixel(1277, 1022), tile[0]);
  EXPECT_EQ(w().gui.pixel(1279, 1023), tile[6]);
  EXPECT_EQ(cgmxYUVAtoOvl(nullptr, 0, 16, 0, 0, 4, 3), -1);
  EXPECT_EQ(cgmxYUVAtoOvl(tile.data(), 0, 8, 0, 0, 4, 3), -1); // rows too short for the width

  VZHANDLE panel = cgCreatePanel(dialog.window, 0, 0, 218, 100, 64, 0, 0);
  cgFillBackground(panel, 8, 8, 209, 27, 2, 0);
  cgBoxText(panel, resGetString(strings, 211), 8, 8, 202, 20, CG_TEXT_STATUS);
  const auto &draws = w().gui.draws();
  // Guards the size() - 2 below, which would wrap around on a shorter log. Only the last two
  // entries are checked, so earlier drawing doesn't matter.
  ASSERT_GE(draws.size(), 2u);
  EXPECT_EQ(draws[draws.size() - 2].op, "cgFillBackground");
  EXPECT_EQ(draws.back().op, "cgBoxText");
  EXPECT_EQ(draws.back().textId, 211);
  // The logged arguments leave out the panel and the string, which appears as textId instead.
  EXPECT_EQ(draws.back().args, (std::vector<int64_t>{8, 8, 202, 20, CG_TEXT_STATUS}));
}

} // namespace
