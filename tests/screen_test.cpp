/*
 * Drives the window through SDL's own event queue and checks what a program sees of it, at two
 * levels: the free functions with one shared window, key table and press counts, and the
 * FramebufferDisplay class that reports to a listener. The tests open a window first, then push
 * made-up events, which take effect when an update or wait call dispatches them. A request to
 * close is noted in one such call and carried out at the start of the next, before further events
 * are read. Pixels are checked by reading back the window's surface, and drivers are chosen
 * through the environment or an SDL hint before opening.
 */
#include "screen.h"

// screen keeps SDL to itself, so SDL's own include directory does not reach this test; the
// prefixed path finds the same headers on the system include path.
#include <SDL2/SDL.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;

// Fills in just the fields a key event needs; a nonzero repeat marks a press as auto-repeat.
// SDL_PushEvent gives 1 when the event was queued, 0 when a filter dropped it and a negative
// number on an error. A failed ASSERT leaves only this helper, not the test that called it.
void pushKey(Uint32 type, SDL_Keycode sym, Uint8 repeat = 0) {
    SDL_Event event{};
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat;
    event.key.keysym.sym = sym;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// The window id stays 0, so the event names no particular window. SDL stores the kind of event in
// a byte, hence the cast.
void pushWindowEvent(SDL_WindowEventID id) {
    SDL_Event event{};
    event.window.type = SDL_WINDOWEVENT;
    event.window.event = static_cast<Uint8>(id);
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

void pushQuit() {
    SDL_Event event{};
    event.quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// Asks for all 256 codes, so a key that is held by mistake shows up as well. The result is in
// ascending order, and expected lists have to be written that way.
std::vector<int> heldCodes() {
    std::vector<int> held;
    for (int key = 0; key < 256; ++key) {
        if (keyHeld(key)) {
            held.push_back(key);
        }
    }
    return held;
}

// --- The front-end --------------------------------------------------------------------

struct Size {
    int width;
    int height;
};

// GoogleTest finds this by the argument's namespace. It words failure messages and also names the
// instances below, such as 160x120.
void PrintTo(const Size& size, std::ostream* out) { *out << size.width << "x" << size.height; }

class ScreenOpenSize : public testing::TestWithParam<Size> {};

TEST_P(ScreenOpenSize, GivesBlackBufferOfWidthTimesHeight) {
    const Size size = GetParam();
    std::uint32_t* pixels = screenOpen("open", size.width, size.height);
    ASSERT_NE(pixels, nullptr) << screenOpenError();
    EXPECT_TRUE(screenIsOpen());
    // The returned pointer is the very buffer that gets shown, so a program's writes need no extra
    // copy call before the next update.
    EXPECT_EQ(pixels, screen_test_seam::shownPixels());
    // The cast comes before the multiplication, so the product is formed in the wider type.
    const std::size_t count = static_cast<std::size_t>(size.width) * size.height;
    ASSERT_EQ(screen_test_seam::pixelCount(), count);
    EXPECT_EQ(std::count(pixels, pixels + count, 0u), static_cast<std::ptrdiff_t>(count));
    EXPECT_STREQ(screenOpenError(), "");
}

// 97 by 61 has odd sides, which catches code that takes a row to be a round number of pixels.
INSTANTIATE_TEST_SUITE_P(Sizes, ScreenOpenSize,
                         testing::Values(Size{160, 120}, Size{640, 480}, Size{97, 61}),
                         [](const testing::TestParamInfo<Size>& info) {
                             return testing::PrintToString(info.param);
                         });

TEST(ScreenKeys, NothingHeldBeforeTheFirstUpdate) {
    // Leaves keys behind as if from an earlier window. Opening has to clear them, and the press
    // pushed afterwards must wait for an update, so nothing may read as held until then.
    screen_test_seam::setKeyHeld('Q', true);
    screen_test_seam::setKeyHeld(27, true);
    ASSERT_NE(screenOpen("keys", 160, 120), nullptr) << screenOpenError();
    pushKey(SDL_KEYDOWN, SDLK_q);
    EXPECT_THAT(heldCodes(), IsEmpty());
    screenUpdate();
    EXPECT_THAT(heldCodes(), ElementsAre('Q'));
}

TEST(ScreenKeys, PressAndReleaseWithinOneUpdateIsNeverHeld) {
    ASSERT_NE(screenOpen("keys", 160, 120), nullptr) << screenOpenError();
    // One update empties the whole queue, so what counts is the state after the last event: Q goes
    // down and up again, B stays down.
    pushKey(SDL_KEYDOWN, SDLK_q);
    pushKey(SDL_KEYDOWN, SDLK_b);
    pushKey(SDL_KEYUP, SDLK_q);
    screenUpdate();
    EXPECT_THAT(heldCodes(), ElementsAre('B'));
}

TEST(ScreenKeys, EveryPressIsCountedHoweverBriefButNoRepeat) {
    // Seven presses from before the opening must not survive it, which makes the count start at 0.
    screen_test_seam::addKeyPresses('Q', 7);
    ASSERT_NE(screenOpen("keys", 160, 120), nullptr) << screenOpenError();
    EXPECT_EQ(keyPresses('Q'), 0u) << "counted from the opening";
    pushKey(SDL_KEYDOWN, SDLK_q);
    pushKey(SDL_KEYUP, SDLK_q);
    screenUpdate();
    EXPECT_THAT(heldCodes(), IsEmpty());
    EXPECT_EQ(keyPresses('Q'), 1u);
    pushKey(SDL_KEYDOWN, SDLK_q);
    // The two repeats belong to the press before them, so the count goes from 1 to 2 and not to 4.
    pushKey(SDL_KEYDOWN, SDLK_q, 1);
    pushKey(SDL_KEYDOWN, SDLK_q, 1);
    screenUpdate();
    EXPECT_EQ(keyPresses('Q'), 2u);
    // The key is held both before and after this update, yet the count still rises. That is how a
    // program notices a quick second press that the held state cannot show.
    pushKey(SDL_KEYUP, SDLK_q);
    pushKey(SDL_KEYDOWN, SDLK_q);
    screenUpdate();
    EXPECT_EQ(keyPresses('Q'), 3u);
    EXPECT_EQ(keyPresses('B'), 0u);
}

// A paused loop sleeps in screenWaitEvent: one event a call, so a tap of Q while it sleeps is
// seen held at one wake (and counted), as a program that looks at Q between calls needs.
TEST(ScreenWaitEvent, TakesOneEventACallSoATapIsSeenHeldOnce) {
    ASSERT_NE(screenOpen("wait", 160, 120), nullptr) << screenOpenError();
    screenUpdate();  // what the window's opening queued
    pushKey(SDL_KEYDOWN, SDLK_q);
    pushKey(SDL_KEYUP, SDLK_q);
    // False is the answer both for a key event and for a wait that ran out. A caller learns about
    // keys from the key state and the counts, not from the result.
    EXPECT_FALSE(screenWaitEvent(10));
    EXPECT_THAT(heldCodes(), ElementsAre('Q'));
    EXPECT_EQ(keyPresses('Q'), 1u);
    EXPECT_FALSE(screenWaitEvent(10));
    EXPECT_THAT(heldCodes(), IsEmpty());
    EXPECT_FALSE(screenWaitEvent(10)) << "nothing queued: the time ran out";
    EXPECT_EQ(keyPresses('Q'), 1u);
}

// A close request taken while asleep is carried out at the next call, before any event.
TEST(ScreenWaitEvent, CarriesOutACloseRequestAtTheNextCall) {
    ASSERT_NE(screenOpen("wait", 160, 120), nullptr) << screenOpenError();
    screenUpdate();  // what the window's opening queued
    pushWindowEvent(SDL_WINDOWEVENT_CLOSE);
    pushKey(SDL_KEYDOWN, SDLK_b);
    // This call takes just the close request and leaves the window open. The next one closes
    // before it looks at the queue, so B is never read, and a third call on the closed window
    // returns false.
    EXPECT_FALSE(screenWaitEvent(10));
    EXPECT_TRUE(screenIsOpen());
    EXPECT_FALSE(screenWaitEvent(10));
    EXPECT_FALSE(screenIsOpen());
    EXPECT_THAT(heldCodes(), IsEmpty()) << "the key after the request was not dispatched";
    EXPECT_FALSE(screenWaitEvent(10));
}

TEST(ScreenKeys, AutoRepeatKeepsTheKeyHeldUntilItsRelease) {
    ASSERT_NE(screenOpen("keys", 160, 120), nullptr) << screenOpenError();
    pushKey(SDL_KEYDOWN, SDLK_SPACE);
    screenUpdate();
    EXPECT_THAT(heldCodes(), ElementsAre(' '));
    for (int frame = 0; frame < 3; ++frame) {
        // Repeats arrive as further presses without a release between them. The key has to stay
        // held through each frame, neither dropping out nor toggling.
        pushKey(SDL_KEYDOWN, SDLK_SPACE, 1);
        pushKey(SDL_KEYDOWN, SDLK_SPACE, 1);
        screenUpdate();
        EXPECT_THAT(heldCodes(), ElementsAre(' ')) << "frame " << frame;
    }
    pushKey(SDL_KEYUP, SDLK_SPACE);
    screenUpdate();
    EXPECT_THAT(heldCodes(), IsEmpty());
}

TEST(ScreenKeys, LettersReadAsTheirUpperCaseCharacter) {
    ASSERT_NE(screenOpen("keys", 160, 120), nullptr) << screenOpenError();
    for (SDL_Keycode letter = SDLK_a; letter <= SDLK_z; ++letter) {
        // SDL's letter codes are the lower-case characters in alphabetical order, so SDLK_q, 16
        // places after SDLK_a, maps to 65 + 16 = 81, the code of 'Q'.
        const int upper = 'A' + (letter - SDLK_a);
        pushKey(SDL_KEYDOWN, letter);
        screenUpdate();
        EXPECT_THAT(heldCodes(), ElementsAre(upper)) << static_cast<char>(letter);
        // Each letter is released before the next is pressed, so the list of held codes can be
        // compared with a single entry.
        pushKey(SDL_KEYUP, letter);
        screenUpdate();
        EXPECT_THAT(heldCodes(), IsEmpty()) << static_cast<char>(letter);
    }
}

TEST(ScreenKeys, NamedCodesMatchThePrograms) {
    ASSERT_NE(screenOpen("keys", 160, 120), nullptr) << screenOpenError();
    pushKey(SDL_KEYDOWN, SDLK_q);
    pushKey(SDL_KEYDOWN, SDLK_b);
    pushKey(SDL_KEYDOWN, SDLK_SPACE);
    screenUpdate();
    // Written as plain numbers on purpose: these are the codes for Q, B and the space bar, and
    // comparing them with SDL's names would not pin the values.
    EXPECT_TRUE(keyHeld(81));
    EXPECT_TRUE(keyHeld(66));
    EXPECT_TRUE(keyHeld(32));
}

// Each of these has a low byte that is itself a key code ('R', 0xE0, ':', 0xFF, 0), so a
// code that is cut down instead of dropped shows up as a held key.
struct OutOfRangeCase {
    // Becomes the instance's name, so it may hold only letters, digits and underscores.
    const char* name;
    SDL_Keycode code;
};

void PrintTo(const OutOfRangeCase& c, std::ostream* out) { *out << c.name; }

class ScreenKeysOutOfRange : public testing::TestWithParam<OutOfRangeCase> {};

// Sends a press, a repeat and a release of the unusable code around a normal press of B. Each must
// be ignored by itself: cutting 256 down to a byte, for example, would hold key 0, which the scan
// of held codes would find.
TEST_P(ScreenKeysOutOfRange, AreDroppedWithoutDisturbingOtherKeys) {
    const SDL_Keycode code = GetParam().code;
    ASSERT_NE(screenOpen("keys", 160, 120), nullptr) << screenOpenError();
    pushKey(SDL_KEYDOWN, code);
    pushKey(SDL_KEYDOWN, code, 1);
    pushKey(SDL_KEYDOWN, SDLK_b);
    screenUpdate();
    EXPECT_THAT(heldCodes(), ElementsAre('B'));
    pushKey(SDL_KEYUP, code);
    // The release gets an update of its own, so a wrongly matched release would show as B no
    // longer being held.
    screenUpdate();
    EXPECT_THAT(heldCodes(), ElementsAre('B'));
    EXPECT_TRUE(screenIsOpen());
}

INSTANTIATE_TEST_SUITE_P(Codes, ScreenKeysOutOfRange,
                         testing::Values(OutOfRangeCase{"Home", SDLK_HOME}, OutOfRangeCase{"LeftCtrl", SDLK_LCTRL},
                                         OutOfRangeCase{"F1", SDLK_F1}, OutOfRangeCase{"MinusOne", -1},
                                         OutOfRangeCase{"JustAbove", 256}),
                         [](const testing::TestParamInfo<OutOfRangeCase>& info) {
                             return std::string(info.param.name);
                         });

// The three ways a user can ask for the window to go: the Escape key, the window's close button
// and a request to quit the whole application.
enum class CloseRequest { escape, windowClose, quit };

// The words become part of test names, so they contain letters only.
void PrintTo(CloseRequest request, std::ostream* out) {
    switch (request) {
    case CloseRequest::escape:
        *out << "Escape";
        break;
    case CloseRequest::windowClose:
        *out << "WindowClose";
        break;
    case CloseRequest::quit:
        *out << "Quit";
        break;
    }
}

// Escape travels as an ordinary key press, the other two as events of their own. The tests of the
// free functions and of the class share this, so both levels face the same input.
void pushCloseRequest(CloseRequest request) {
    switch (request) {
    case CloseRequest::escape:
        pushKey(SDL_KEYDOWN, SDLK_ESCAPE);
        break;
    case CloseRequest::windowClose:
        pushWindowEvent(SDL_WINDOWEVENT_CLOSE);
        break;
    case CloseRequest::quit:
        pushQuit();
        break;
    }
}

class ScreenUserClose : public testing::TestWithParam<CloseRequest> {};

// The delay gives the program one more pass in which the window is still open and an Escape press
// can still be read.
TEST_P(ScreenUserClose, TakesEffectAtTheStartOfTheFollowingUpdate) {
    ASSERT_NE(screenOpen("close", 160, 120), nullptr) << screenOpenError();
    pushCloseRequest(GetParam());
    screenUpdate();
    EXPECT_TRUE(screenIsOpen());
    // Only the Escape request goes through the keyboard, so code 27 reads as held in that case and
    // not for the other two.
    EXPECT_EQ(keyHeld(27), GetParam() == CloseRequest::escape);

    // Queued behind the request. The next update closes the window before it reads events, so B
    // must not turn up as held.
    pushKey(SDL_KEYDOWN, SDLK_b);
    screenUpdate();
    EXPECT_FALSE(screenIsOpen());
    EXPECT_FALSE(keyHeld('B'));
    // An update after closing must leave things as they are, since a program's loop may call it
    // once more.
    screenUpdate();
    EXPECT_FALSE(screenIsOpen());
}

INSTANTIATE_TEST_SUITE_P(Requests, ScreenUserClose,
                         testing::Values(CloseRequest::escape, CloseRequest::windowClose,
                                         CloseRequest::quit),
                         [](const testing::TestParamInfo<CloseRequest>& info) {
                             return testing::PrintToString(info.param);
                         });

// Who closed the window before the program's closes: nobody (the program's close is the
// first), or the user, with Escape.
enum class ClosedBefore { nobody, byTheUser };

class ScreenClose : public testing::TestWithParam<ClosedBefore> {};

// Closing is harmless twice, and so are updates after it, whether or not the user closed
// the window first; the picture's size stays that of the last open.
TEST_P(ScreenClose, IsHarmlessTwiceAndBeforeFurtherUpdates) {
    ASSERT_NE(screenOpen("close", 160, 120), nullptr) << screenOpenError();
    if (GetParam() == ClosedBefore::byTheUser) {
        pushKey(SDL_KEYDOWN, SDLK_ESCAPE);
        // Two updates are needed: the first reads Escape, the second carries out the close.
        screenUpdate();
        screenUpdate();
        ASSERT_FALSE(screenIsOpen());
    }
    screenClose();
    EXPECT_FALSE(screenIsOpen());
    screenClose();
    screenUpdate();
    EXPECT_FALSE(screenIsOpen());
    // The size is kept after the window has gone: 160 * 120 = 19200 pixels.
    EXPECT_EQ(screen_test_seam::pixelCount(), 160u * 120u);
}

INSTANTIATE_TEST_SUITE_P(Before, ScreenClose, testing::Values(ClosedBefore::nobody, ClosedBefore::byTheUser),
                         [](const testing::TestParamInfo<ClosedBefore>& info) {
                             return info.param == ClosedBefore::nobody ? std::string("NobodyClosedIt")
                                                                       : std::string("TheUserClosedIt");
                         });

// SDL numbers windows upwards from 1, so the open one need not be number 1 when others came before
// it. Gives null when no window with an id below 64 exists.
SDL_Window* onlyWindow() {
    for (Uint32 id = 1; id < 64; ++id) {
        if (SDL_Window* window = SDL_GetWindowFromID(id)) {
            return window;
        }
    }
    return nullptr;
}

TEST(ScreenUpdate, ShowsThePixelsRowByRowIgnoringTheTopByte) {
    constexpr int width = 97;
    constexpr int height = 61;
    std::uint32_t* pixels = screenOpen("pixels", width, height);
    ASSERT_NE(pixels, nullptr) << screenOpenError();
    // Each channel stays within its byte: red runs from 1 to 193, green from 0 to 240, and blue is
    // masked. Pixel (3, 2) becomes 7, 8 and 21 + 26 = 47, that is 0x07082F. Red is always odd, so
    // a pixel left black never matches.
    auto expected = [](int x, int y) {
        return static_cast<std::uint32_t>(x * 2 + 1) << 16 | static_cast<std::uint32_t>(y * 4) << 8 |
               static_cast<std::uint32_t>((x * 7 + y * 13) & 0xFF);
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The top byte is filled with a value that must have no effect on the colour shown.
            pixels[y * width + x] = 0xA5000000u | expected(x, y);
        }
    }
    screenUpdate();

    SDL_Window* window = onlyWindow();
    ASSERT_NE(window, nullptr);
    SDL_Surface* shown = SDL_GetWindowSurface(window);
    ASSERT_NE(shown, nullptr) << SDL_GetError();
    ASSERT_EQ(shown->w, width);
    ASSERT_EQ(shown->h, height);
    // The rows are read as 32-bit values below, which needs four bytes per pixel.
    ASSERT_EQ(shown->format->BytesPerPixel, 4);
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        // The surface's pitch is in bytes and may be more than width * 4, so the start of a row is
        // found with a byte pointer and only then read as pixels.
        const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(shown->pixels) +
                                                          static_cast<std::ptrdiff_t>(y) * shown->pitch);
        for (int x = 0; x < width; ++x) {
            Uint8 r = 0, g = 0, b = 0;
            // Decoding with the surface's own format keeps the test independent of the order in
            // which the driver stores the channels.
            SDL_GetRGB(row[x], shown->format, &r, &g, &b);
            const std::uint32_t got = static_cast<std::uint32_t>(r) << 16 |
                                      static_cast<std::uint32_t>(g) << 8 | b;
            // Only the first five wrong pixels are described, while all of them are counted. A
            // shifted picture would otherwise give thousands of messages.
            if (got != expected(x, y) && ++wrong <= 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") shows " << std::hex << got
                              << " instead of " << expected(x, y);
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The dummy driver's display is 1024x768: a 1920x1080 picture opens a 1024x576 window, and
// shows scaled to it.
TEST(ScreenOpenSize, APictureLargerThanTheDisplayOpensAWindowScaledToFit) {
    constexpr int width = 1920;
    constexpr int height = 1080;
    std::uint32_t* pixels = screenOpen("large", width, height);
    ASSERT_NE(pixels, nullptr) << screenOpenError();
    // The program's buffer keeps the full picture size; it is the window that shrinks.
    ASSERT_EQ(screen_test_seam::pixelCount(), static_cast<std::size_t>(width) * height);
    SDL_Window* window = onlyWindow();
    ASSERT_NE(window, nullptr);
    SDL_Rect usable;
    // The usable area is asked for instead of assumed, so the expected window size follows the
    // display the test runs on.
    ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0) << SDL_GetError();
    int shownWidth = 0, shownHeight = 0;
    SDL_GetWindowSize(window, &shownWidth, &shownHeight);
    EXPECT_EQ(shownWidth, usable.w);
    // Multiplying first keeps the whole-number division exact: 1024 * 1080 / 1920 = 576. Taking
    // height / width first would give 0.
    EXPECT_EQ(shownHeight, usable.w * height / width);
    // One flat colour survives scaling unchanged, because any blend of equal pixels is that same
    // pixel. Each pixel of the window can therefore be compared exactly, whatever filter is used.
    std::fill(pixels, pixels + static_cast<std::size_t>(width) * height, 0x3366CCu);
    screenUpdate();
    SDL_Surface* shown = SDL_GetWindowSurface(window);
    ASSERT_NE(shown, nullptr) << SDL_GetError();
    ASSERT_EQ(shown->w, shownWidth);
    int wrong = 0;
    for (int y = 0; y < shown->h; ++y) {
        const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(shown->pixels) +
                                                          static_cast<std::ptrdiff_t>(y) * shown->pitch);
        for (int x = 0; x < shown->w; ++x) {
            Uint8 r = 0, g = 0, b = 0;
            SDL_GetRGB(row[x], shown->format, &r, &g, &b);
            wrong += (r != 0x33 || g != 0x66 || b != 0xCC);
        }
    }
    EXPECT_EQ(wrong, 0) << "the whole window shows the picture";
}

// One way of opening a window and whether it should succeed.
struct ReportCase {
    const char* name;
    const char* driver;  // null: leave the test's driver alone
    Size size;
    bool opens;
};

void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

class ScreenOpenOrReport : public testing::TestWithParam<ReportCase> {};

TEST_P(ScreenOpenOrReport, PrintsTheReasonAndGivesNullOnlyWhenOpeningFails) {
    const ReportCase& c = GetParam();
    if (c.driver != nullptr) {
        // Has to happen before the window is opened, since SDL reads the variable when its video
        // part starts.
        ASSERT_EQ(setenv("SDL_VIDEODRIVER", c.driver, 1), 0);
    }
    // Capturing wraps the one call under test, so the text holds what that call printed and
    // nothing else.
    testing::internal::CaptureStderr();
    std::uint32_t* pixels = screenOpenOrReport("surface_test", "report", c.size.width, c.size.height);
    const std::string printed = testing::internal::GetCapturedStderr();

    EXPECT_EQ(screenIsOpen(), c.opens);
    if (c.opens) {
        // On success three things agree: the pointer is the shown buffer, the error text is empty
        // and nothing was printed.
        EXPECT_EQ(pixels, screen_test_seam::shownPixels());
        EXPECT_STREQ(screenOpenError(), "");
        EXPECT_EQ(printed, "");
    } else {
        EXPECT_EQ(pixels, nullptr);
        const std::string reason = screenOpenError();
        EXPECT_NE(reason, "");
        // The line is the program's name, a fixed phrase and the same reason that screenOpenError
        // gives, ended by one newline.
        EXPECT_EQ(printed, "surface_test: cannot open window: " + reason + "\n");
    }
    // The requested size is remembered even when opening fails; for the 0 by 0 picture that is 0
    // pixels.
    EXPECT_EQ(screen_test_seam::pixelCount(), static_cast<std::size_t>(c.size.width) * c.size.height);
    EXPECT_THAT(heldCodes(), IsEmpty());
}

// The two failures have different causes: a driver name that SDL does not have, and a picture
// without pixels under a driver that works.
INSTANTIATE_TEST_SUITE_P(Cases, ScreenOpenOrReport,
                         testing::Values(ReportCase{"Opens", nullptr, {160, 120}, true},
                                         ReportCase{"UnknownDriver", "no_such_driver", {160, 120}, false},
                                         ReportCase{"EmptyPicture", nullptr, {0, 0}, false}),
                         [](const testing::TestParamInfo<ReportCase>& info) {
                             return std::string(info.param.name);
                         });

// --- The kit --------------------------------------------------------------------------

class RecordingListener : public FramebufferListener {
public:
    // Each callback adds one line to the log, so a test can compare the kind, the key code and the
    // order in one go. A press of Q reads "down 81", "press 81".
    void keyDown(FramebufferDisplay&, int key) override { log.push_back("down " + std::to_string(key)); }
    void keyPress(FramebufferDisplay&, int key) override { log.push_back("press " + std::to_string(key)); }
    void keyUp(FramebufferDisplay&, int key) override { log.push_back("up " + std::to_string(key)); }
    void activationChange(FramebufferDisplay&, bool active) override {
        log.push_back(active ? "active" : "inactive");
    }
    bool closeRequested(FramebufferDisplay&) override {
        // The question is logged before it is answered, so a test can tell whether it was asked
        // and how often.
        log.push_back("close?");
        return allowClose;
    }

    // The answer given to a request to close. A test that wants a refusal sets it before the
    // update that dispatches the request.
    bool allowClose = true;
    std::vector<std::string> log;
};

struct KeyEvent {
    Uint32 type;
    SDL_Keycode sym;
    Uint8 repeat;
};

// The events go into the queue in this order, and the calls are the complete log expected after
// one update.
struct DispatchCase {
    const char* name;
    std::vector<KeyEvent> events;
    std::vector<std::string> calls;
};

void PrintTo(const DispatchCase& c, std::ostream* out) { *out << c.name; }

class KitKeyDispatch : public testing::TestWithParam<DispatchCase> {};

TEST_P(KitKeyDispatch, ReachesTheListenerAsByteCodes) {
    FramebufferDisplay display("kit", 64, 48);
    ASSERT_TRUE(display.isOpen()) << display.openError();
    RecordingListener listener;
    display.setListener(&listener);
    for (const KeyEvent& event : GetParam().events) {
        pushKey(event.type, event.sym, event.repeat);
    }
    // Pushing must not reach the listener by itself; calls are made from inside update.
    EXPECT_THAT(listener.log, IsEmpty()) << "dispatched outside update";
    // A null picture still dispatches the events, so these tests need no pixel buffer. The result
    // is true while the window is open.
    EXPECT_TRUE(display.update(nullptr));
    EXPECT_THAT(listener.log, ElementsAreArray(GetParam().calls));
}

// A first press gives "down" and "press", a repeat gives "press" alone, and a release gives "up"
// even without a press before it. Keys without a code vanish silently, so in that sequence only Z
// is left. The arrows use 128 to 131, just above the ASCII range, in the order right, left, up,
// down.
INSTANTIATE_TEST_SUITE_P(
    Sequences, KitKeyDispatch,
    testing::Values(
        DispatchCase{"Press", {{SDL_KEYDOWN, SDLK_q, 0}}, {"down 81", "press 81"}},
        DispatchCase{"PressAndRelease",
                     {{SDL_KEYDOWN, SDLK_b, 0}, {SDL_KEYUP, SDLK_b, 0}},
                     {"down 66", "press 66", "up 66"}},
        DispatchCase{"AutoRepeat",
                     {{SDL_KEYDOWN, SDLK_SPACE, 0}, {SDL_KEYDOWN, SDLK_SPACE, 1},
                      {SDL_KEYDOWN, SDLK_SPACE, 1}, {SDL_KEYUP, SDLK_SPACE, 0}},
                     {"down 32", "press 32", "press 32", "press 32", "up 32"}},
        DispatchCase{"Escape", {{SDL_KEYDOWN, SDLK_ESCAPE, 0}}, {"down 27", "press 27"}},
        DispatchCase{"DigitsAndPunctuationKeepTheirCharacter",
                     {{SDL_KEYDOWN, SDLK_7, 0}, {SDL_KEYUP, SDLK_LEFTBRACKET, 0}},
                     {"down 55", "press 55", "up 91"}},
        DispatchCase{"KeysWithoutByteCode",
                     {{SDL_KEYDOWN, SDLK_PAGEUP, 0}, {SDL_KEYDOWN, SDLK_RSHIFT, 1},
                      {SDL_KEYUP, SDLK_F12, 0}, {SDL_KEYDOWN, SDLK_z, 0}},
                     {"down 90", "press 90"}},
        DispatchCase{"ArrowsTakeCodesNoCharacterHas",
                     {{SDL_KEYDOWN, SDLK_RIGHT, 0}, {SDL_KEYUP, SDLK_RIGHT, 0}, {SDL_KEYDOWN, SDLK_LEFT, 0},
                      {SDL_KEYDOWN, SDLK_UP, 0}, {SDL_KEYDOWN, SDLK_DOWN, 0}},
                     {"down 128", "press 128", "up 128", "down 129", "press 129", "down 130", "press 130",
                      "down 131", "press 131"}}),
    [](const testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

// Pairs a window event with the two things it can cause, a request for the picture and a call to
// the listener. They are independent of each other.
struct WaitCase {
    const char* name;
    SDL_WindowEventID event;
    bool asksForThePicture;  // what waitEvent returns
    const char* call;        // what reaches the listener, "" for nothing
};

void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

class KitWaitEvent : public testing::TestWithParam<WaitCase> {};

// Asleep, a window that lost its picture says so, and waitEvent dispatches what update would.
TEST_P(KitWaitEvent, TellsWhetherTheWindowAsksForItsPicture) {
    const WaitCase& c = GetParam();
    FramebufferDisplay display("kit", 64, 48);
    ASSERT_TRUE(display.isOpen()) << display.openError();
    // Without this, the first wait could take an event left from opening the window instead of the
    // one pushed below.
    display.update(nullptr);  // what its opening queued
    RecordingListener listener;
    display.setListener(&listener);
    pushWindowEvent(c.event);
    EXPECT_EQ(display.waitEvent(100), c.asksForThePicture);
    EXPECT_EQ(listener.log, c.call[0] ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    // The second wait proves two things at once: the first took its event off the queue, and
    // handling it did not queue another.
    EXPECT_FALSE(display.waitEvent(10)) << "one event a call, and nothing after it";
    EXPECT_TRUE(display.isOpen());
}

// Events after which the window's contents may be lost or out of date ask for the picture. Moving
// and hiding do not, and the focus changes reach the listener without asking for it.
INSTANTIATE_TEST_SUITE_P(
    WindowEvents, KitWaitEvent,
    testing::Values(WaitCase{"Exposed", SDL_WINDOWEVENT_EXPOSED, true, ""},
                    WaitCase{"Shown", SDL_WINDOWEVENT_SHOWN, true, ""},
                    WaitCase{"SizeChanged", SDL_WINDOWEVENT_SIZE_CHANGED, true, ""},
                    WaitCase{"Restored", SDL_WINDOWEVENT_RESTORED, true, ""},
                    WaitCase{"Moved", SDL_WINDOWEVENT_MOVED, false, ""},
                    WaitCase{"Hidden", SDL_WINDOWEVENT_HIDDEN, false, ""},
                    WaitCase{"FocusLost", SDL_WINDOWEVENT_FOCUS_LOST, false, "inactive"},
                    WaitCase{"FocusGained", SDL_WINDOWEVENT_FOCUS_GAINED, false, "active"}),
    [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

TEST(KitEvents, FocusChangesReachTheListener) {
    FramebufferDisplay display("kit", 64, 48);
    ASSERT_TRUE(display.isOpen()) << display.openError();
    RecordingListener listener;
    display.setListener(&listener);
    pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    pushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    // A single update delivers both changes, and in the order they were queued.
    display.update(nullptr);
    EXPECT_THAT(listener.log, ElementsAre("inactive", "active"));
}

struct CloseCase {
    const char* name;
    CloseRequest request;
    bool allow;
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class KitCloseCommand : public testing::TestWithParam<CloseCase> {};

// A refusal is final for that request: the listener is asked once, and later updates neither ask
// again nor close. When it agrees, the three updates return true, false, false; when it refuses,
// they return true each time.
TEST_P(KitCloseCommand, ClosesOnlyWhenTheListenerAgrees) {
    const CloseCase& c = GetParam();
    FramebufferDisplay display("kit", 64, 48);
    ASSERT_TRUE(display.isOpen()) << display.openError();
    RecordingListener listener;
    listener.allowClose = c.allow;
    display.setListener(&listener);
    pushCloseRequest(c.request);
    EXPECT_TRUE(display.update(nullptr));
    EXPECT_THAT(listener.log, ElementsAre("close?"));
    // The listener agreed during the update before, but the window goes only at the start of this
    // one.
    EXPECT_EQ(display.update(nullptr), !c.allow);
    EXPECT_EQ(display.isOpen(), !c.allow);
    EXPECT_EQ(display.update(nullptr), !c.allow);
    EXPECT_THAT(listener.log, ElementsAre("close?"));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, KitCloseCommand,
    testing::Values(CloseCase{"WindowCloseAllowed", CloseRequest::windowClose, true},
                    CloseCase{"WindowCloseRefused", CloseRequest::windowClose, false},
                    CloseCase{"QuitAllowed", CloseRequest::quit, true},
                    CloseCase{"QuitRefused", CloseRequest::quit, false}),
    [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST(KitClose, EscapeClosesWhateverTheListenerAnswers) {
    FramebufferDisplay display("kit", 64, 48);
    ASSERT_TRUE(display.isOpen()) << display.openError();
    RecordingListener listener;
    // The refusal is set up to show that it has no influence: the log holds the key calls and no
    // question about closing.
    listener.allowClose = false;
    display.setListener(&listener);
    pushKey(SDL_KEYDOWN, SDLK_ESCAPE);
    EXPECT_TRUE(display.update(nullptr));
    EXPECT_FALSE(display.update(nullptr));
    // The key still reaches the listener in the usual way before the window goes.
    EXPECT_THAT(listener.log, ElementsAre("down 27", "press 27"));
}

TEST(KitClose, CloseIsHarmlessTwiceAndUpdateThenReportsClosed) {
    FramebufferDisplay display("kit", 64, 48);
    ASSERT_TRUE(display.isOpen()) << display.openError();
    // An update that returns true first shows that the later false comes from closing and not from
    // a window that never worked.
    EXPECT_TRUE(display.update(nullptr));
    display.close();
    EXPECT_FALSE(display.isOpen());
    display.close();
    EXPECT_FALSE(display.update(nullptr));
    EXPECT_FALSE(display.isOpen());
}

// At most one of the two sources names a driver in each row, so the outcome can be traced to who
// chose it.
struct DriverCase {
    const char* name;
    const char* environment;  // SDL_VIDEODRIVER, null for unset
    const char* hint;         // SDL's driver as chosen by SDL itself, null for none
    bool opens;
};

void PrintTo(const DriverCase& c, std::ostream* out) { *out << c.name; }

class KitInvisibleDriver : public testing::TestWithParam<DriverCase> {};

// A driver set through SDL's hint, with the environment variable unset, stands for SDL
// picking it on its own.
TEST_P(KitInvisibleDriver, CountsAsNoDisplayUnlessTheUserChoseIt) {
    const DriverCase& c = GetParam();
    // No real display either, whatever the developer's session has.
    ASSERT_EQ(unsetenv("DISPLAY"), 0);
    ASSERT_EQ(unsetenv("WAYLAND_DISPLAY"), 0);
    if (c.environment != nullptr) {
        ASSERT_EQ(setenv("SDL_VIDEODRIVER", c.environment, 1), 0);
    } else {
        // Needed before the hint is set: SDL_SetHint refuses, and returns false, while the
        // environment variable of the same name exists.
        ASSERT_EQ(unsetenv("SDL_VIDEODRIVER"), 0);
    }
    if (c.hint != nullptr) {
        // The hint goes in before the display is created, because the driver is chosen at that
        // moment.
        ASSERT_EQ(SDL_SetHint(SDL_HINT_VIDEODRIVER, c.hint), SDL_TRUE);
    }
    FramebufferDisplay display("kit", 64, 48);
    EXPECT_EQ(display.isOpen(), c.opens) << display.openError();
    if (c.opens) {
        EXPECT_EQ(display.openError(), "");
        EXPECT_TRUE(display.update(nullptr));
    } else {
        // Only part of the message is compared here; the full wording for a missing display is
        // checked in the test below.
        EXPECT_THAT(display.openError(), HasSubstr("no display"));
        // A display that never opened can still be updated and simply reports that it is not open.
        EXPECT_FALSE(display.update(nullptr));
    }
}

// A display that is named but unreachable is checked end to end, where the system's own
// leaks on that path are suppressed.
TEST(KitMissingDisplay, SaysThatNoneIsSet) {
    // All three variables are removed, so nothing from the session the tests run in can supply a
    // driver or a display.
    ASSERT_EQ(unsetenv("SDL_VIDEODRIVER"), 0);
    ASSERT_EQ(unsetenv("WAYLAND_DISPLAY"), 0);
    ASSERT_EQ(unsetenv("DISPLAY"), 0);
    FramebufferDisplay display("kit", 64, 48);
    EXPECT_FALSE(display.isOpen());
    EXPECT_EQ(display.openError(), "no display found (DISPLAY is not set)");
}

// The same two drivers appear twice with opposite results. Picked by SDL, a driver that shows
// nothing would leave the user with a program running unseen, so it counts as a failure; named in
// the environment, it is taken as wanted.
INSTANTIATE_TEST_SUITE_P(
    Drivers, KitInvisibleDriver,
    testing::Values(DriverCase{"OffscreenPickedBySdl", nullptr, "offscreen", false},
                    DriverCase{"DummyPickedBySdl", nullptr, "dummy", false},
                    DriverCase{"OffscreenChosen", "offscreen", nullptr, true},
                    DriverCase{"DummyChosen", "dummy", nullptr, true}),
    [](const testing::TestParamInfo<DriverCase>& info) { return std::string(info.param.name); });

}  // namespace
