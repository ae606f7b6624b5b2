// Frames drawn by the rendering toolkit in the offscreen test context (Mesa's software renderer)
// and read back: the loading screen and the assets it is followed by, the extruded glyphs, the
// image passes with the GL state each leaves. Built once per variant: MIRN_GRAIN tells whether
// the final pass adds grain in the build under test.
#include "app/Assets.h"
#include "app/DataArchive.h"
#include "app/Timeline.h"
#include "app/Window.h"
#include "platform/media/Display.h"
#include "platform/system/Clock.h"
#include "render/ImagePasses.h"
#include "render/OutlineFont.h"
#include "render/ProceduralTextures.h"
#include "render/TextureBank.h"
#include "scenes/CityScene.h"
#include "scenes/HeightFieldScene.h"
#include "support/GlTestContext.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class Frames : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!OpenGlTestContext()) {
            GTEST_SKIP() << GlTestContextFailure();
        }
    }
    void TearDown() override { CloseGlTestContext(); }
};

// The whole screen in one colour, 0 .. 255 per channel.
void FillScreen(int red, int green, int blue) {
    glClearColor(red / 255.0f, green / 255.0f, blue / 255.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
}

// A width x height RGB texture of the given texels in a one-slot bank.
void UploadTexture(TextureBank& bank, int width, int height, const std::vector<uint8_t>& rgb) {
    CreateBlankTexture(bank, width, height, 3, GL_RGB, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
}

std::vector<uint8_t> Uniform(int width, int height, uint8_t value) {
    return std::vector<uint8_t>(static_cast<size_t>(width) * height * 3, value);
}

// A fine black and white checker of 2 x 3 texel cells: detail the grain visibly breaks up.
std::vector<uint8_t> Stripes(int size) {
    std::vector<uint8_t> rgb(static_cast<size_t>(size) * size * 3);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            uint8_t value = ((x / 2 + y / 3) % 2) != 0 ? 255 : 0;
            for (int c = 0; c < 3; ++c) {
                rgb[(static_cast<size_t>(y) * size + x) * 3 + c] = value;
            }
        }
    }
    return rgb;
}

std::vector<uint8_t> ReadTexture(GLuint name, int& width, int& height) {
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
}

int CountDifferences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance) {
    int count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i += 3) {
        for (int c = 0; c < 3; ++c) {
            if (std::abs(a[i + c] - b[i + c]) > tolerance) {
                ++count;
                break;
            }
        }
    }
    return count;
}

float CurrentGrey() {
    float colour[4] = {};
    glGetFloatv(GL_CURRENT_COLOR, colour);
    return colour[0];
}

GLint BlendFunction(GLenum which) {
    GLint value = 0;
    glGetIntegerv(which, &value);
    return value;
}

// The bright pixels of rows top .. bottom (inclusive): their column span and whether every one
// of them is grey (equal channels).
struct Span {
    int left = 800, right = -1, count = 0, brightest = 0;
    bool grey = true;
};

Span BrightSpan(const std::vector<uint8_t>& rgb, int top, int bottom) {
    Span span;
    for (int y = top; y <= bottom; ++y) {
        for (int x = 0; x < TEST_SCREEN_WIDTH; ++x) {
            Rgb p = PixelAt(rgb, x, y);
            if (p.r > 100) {
                span.left = std::min(span.left, x);
                span.right = std::max(span.right, x);
                ++span.count;
                span.brightest = std::max<int>(span.brightest, p.r);
                span.grey = span.grey && p.r == p.g && p.g == p.b;
            }
        }
    }
    return span;
}

// Runs LoadAssets in a fresh working directory holding a copy of the generated base/ files, so
// the extraction and clean-up steps never touch the build tree.
class LoadedAssets : public Frames {
  protected:
    void SetUp() override {
        Frames::SetUp();
        if (IsSkipped()) {
            return;
        }
        fs::path generated = fs::path(MIRN_BINARY_DIR) / "base";
        if (!fs::exists(generated / "tex1.bmp")) {
            GTEST_SKIP() << generated << " not generated (build the mirn_media target)";
        }
        original = fs::current_path();
        work = fs::temp_directory_path() / ("mirn-render-assets-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::create_directories(work);
        fs::copy(generated, work / "base", fs::copy_options::recursive);
        fs::current_path(work);
        UseFastLoadingClock();
        // The generator as an unseeded run starts it (the default seed is 1), so the
        // draws of the loading step can be followed from the first.
        SeedRandom(1);
        LoadAssets();
        loadingFrame = ReadScreenRgb();
        WriteRgbPng(TestFramePath("loading-screen.png").c_str(), loadingFrame);
    }
    void TearDown() override {
        if (!work.empty()) {
            ReleaseAssets();
            fs::current_path(original);
            fs::remove_all(work);
        }
        UseRealClock();
        Frames::TearDown();
    }
    fs::path original;
    fs::path work;
    std::vector<uint8_t> loadingFrame;
};

TEST_F(LoadedAssets, LoadingScreenShowsBothLinesCentredInWhite) {
    // Under the 45-degree projection a unit at distance 20 is 36 pixels: the first line sits on
    // the screen's middle row (300), the second one unit lower (about 336).
    Span first = BrightSpan(loadingFrame, 262, 303);
    Span second = BrightSpan(loadingFrame, 306, 345);
    ASSERT_GT(first.count, 1000) << "\"PLEASE DON'T WAIT\" is drawn";
    ASSERT_GT(second.count, 800) << "\"and remove that shit\" is drawn";
    EXPECT_NEAR((first.left + first.right) / 2.0, 400.0, 6.0) << "first line centred";
    EXPECT_NEAR((second.left + second.right) / 2.0, 400.0, 6.0) << "second line centred";
    EXPECT_GT(first.right - first.left, 300) << "a line of 17 letters about 0.7 em each";
    EXPECT_EQ(first.brightest, 255);
    EXPECT_TRUE(first.grey && second.grey) << "white letters";
    EXPECT_EQ(BrightSpan(loadingFrame, 0, 240).count, 0) << "nothing above the text";
}

TEST_F(LoadedAssets, LoadingScreenSaysWhyThereIsNoDataFileInSmallWhiteLettersAtTheBottom) {
    // The fixture's working directory has base/ but no mirn.dat: the reason is known before the
    // screen shows, and stands below the two lines, above the bottom bar, centred and white.
    Span reason = BrightSpan(loadingFrame, 480, 540);
    EXPECT_GT(reason.count, 300) << "the reason is drawn";
    EXPECT_TRUE(reason.grey) << "in white";
    EXPECT_NEAR((reason.left + reason.right) / 2.0, 400.0, 8.0) << "centred";
    EXPECT_GT(reason.right - reason.left, 300) << "a whole sentence";
    EXPECT_EQ(BrightSpan(loadingFrame, 350, 470).count, 0) << "small, in the bottom band only";
    EXPECT_EQ(BrightSpan(loadingFrame, 541, 599).count, 0) << "the bottom bar stays black";
}

TEST_F(LoadedAssets, LoadingScreenWaitsUntilTheClockPassesSixSeconds) {
    // The virtual clock steps 1 s per read: the timer starts at 0 and the loop may only end
    // on a read past 6 s, so the clock has gone at least that far once LoadAssets returns.
    EXPECT_GE(ReadClockSeconds(), 7.0);
}

TEST_F(LoadedAssets, TheTimelineStartsFromTheStateBetweenPasses) {
    // The loading frames, the font and the texture set-up hand the first scene depth test
    // (less) and texturing on, blending off, in model-view mode.
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLint depthFunction = 0;
    GLint matrixMode = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
    glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    EXPECT_EQ(depthFunction, GL_LESS);
    EXPECT_EQ(matrixMode, GL_MODELVIEW);
}

TEST_F(LoadedAssets, EverySlotHoldsItsPicture) {
    for (int slot = 0; slot < TEXTURE_BANK_SLOTS; ++slot) {
        if (slot == 9) {
            EXPECT_EQ(textureBank.names[slot], 0u) << "slot 9 stays empty";
        } else {
            EXPECT_TRUE(glIsTexture(textureBank.names[slot])) << "slot " << slot;
        }
    }
    EXPECT_NE(textureBank.names[1], textureBank.names[8]) << "two textures of one file";
    for (TextureBank* target : {&screenTexture, &workTextureA, &workTextureB}) {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> rgb = ReadTexture(target->names[0], width, height);
        EXPECT_EQ(width, RENDER_TARGET_SIZE);
        EXPECT_EQ(height, RENDER_TARGET_SIZE);
        EXPECT_EQ(std::count(rgb.begin(), rgb.end(), 0), static_cast<long>(rgb.size()))
            << "render targets start black";
    }
    // The BMP slots hold the doubled and smoothed file at level 0.
    struct BmpSlot {
        int slot;
        const char* file;
        int width, height;
    };
    const BmpSlot slots[] = {
        {1, "base/tex1.bmp", 16, 16}, {2, "base/g_b.bmp", 16, 32},  {3, "base/g_p.bmp", 16, 16},
        {4, "base/g_p2.bmp", 16, 32}, {5, "base/g_h.bmp", 16, 32},  {6, "base/g_h2.bmp", 16, 32},
        {7, "base/bump.bmp", 32, 32}, {8, "base/tex1.bmp", 16, 16}, {15, "base/part.bmp", 16, 16}};
    for (const BmpSlot& s : slots) {
        uint8_t palette[768];
        std::vector<uint8_t> indices(static_cast<size_t>(s.width) * s.height);
        ASSERT_TRUE(ReadBmpIndices(s.file, s.width, s.height, palette, indices.data()));
        std::vector<uint8_t> expected(indices.size() * 12);
        DoubleAndSmooth(palette, indices.data(), s.width, s.height, expected.data());
        int width = 0;
        int height = 0;
        std::vector<uint8_t> texels = ReadTexture(textureBank.names[s.slot], width, height);
        EXPECT_EQ(width, 2 * s.width) << "slot " << s.slot;
        EXPECT_EQ(height, 2 * s.height) << "slot " << s.slot;
        EXPECT_EQ(texels, expected) << "slot " << s.slot << " holds " << s.file;
    }
    // The noise slots: brightness noise around their base colours.
    struct NoiseSlot {
        int slot, red, green, blue;
    };
    for (const NoiseSlot& n : {NoiseSlot{10, 0, 0, 0}, NoiseSlot{11, 12, 12, 8},
                               NoiseSlot{12, 10, 9, 8}, NoiseSlot{13, 12, 12, 12}}) {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> texels = ReadTexture(textureBank.names[n.slot], width, height);
        EXPECT_EQ(width, 32);
        for (size_t i = 0; i < texels.size(); i += 3) {
            int offset = texels[i + 1] - n.green;
            ASSERT_GE(offset, -4) << "slot " << n.slot;
            ASSERT_LE(offset, 3) << "slot " << n.slot;
            ASSERT_EQ(texels[i + 2], ClampToByte(n.blue + offset)) << "slot " << n.slot;
        }
    }
    EXPECT_NE(heightField, nullptr);
    ASSERT_NE(bumpSource, nullptr);
    ASSERT_NE(bumpOutput, nullptr);
    uint8_t bump[32 * 32 * 3];
    ASSERT_TRUE(ReadPalettedBmp("base/bump.bmp", 32, 32, bump));
    EXPECT_EQ(bumpSource[(300 * 3) + 0], bump[(static_cast<int>(300 / 1.3) % 32) * 3]);
}

TEST_F(LoadedAssets, EachKindOfTextureHasItsFiltersAndMipmaps) {
    // Render targets: nearest below, linear above, one level. Pictures and noise: mipmapped
    // (level 0 down to 1 x 1), linear-mipmap-nearest below. Facades: linear, one level.
    struct Kind {
        const char* what;
        std::vector<GLuint> names;
        GLint minFilter;
        bool mipmapped;
    };
    std::vector<GLuint> pictures;
    for (int slot : {1, 2, 3, 4, 5, 6, 7, 8, 14, 15}) {
        pictures.push_back(textureBank.names[slot]);
    }
    const Kind kinds[] = {
        {"render target",
         {textureBank.names[0], screenTexture.names[0], workTextureA.names[0],
          workTextureB.names[0]},
         GL_NEAREST,
         false},
        {"picture", pictures, GL_LINEAR_MIPMAP_NEAREST, true},
        {"noise",
         {textureBank.names[10], textureBank.names[11], textureBank.names[12],
          textureBank.names[13]},
         GL_LINEAR_MIPMAP_NEAREST,
         true},
        {"facade", std::vector<GLuint>(facadeTextures, facadeTextures + FACADE_TEXTURE_COUNT),
         GL_LINEAR, false},
    };
    for (const Kind& kind : kinds) {
        for (GLuint name : kind.names) {
            glBindTexture(GL_TEXTURE_2D, name);
            GLint minFilter = 0;
            GLint magFilter = 0;
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
            EXPECT_EQ(minFilter, kind.minFilter) << kind.what << " " << name;
            EXPECT_EQ(magFilter, GL_LINEAR) << kind.what << " " << name;
            GLint width = 0;
            GLint height = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
            int largest = std::max(width, height);
            int levels = 1;
            while ((largest >> levels) > 0) {
                ++levels;
            }
            GLint lastWidth = 0;
            GLint nextWidth = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_2D, levels - 1, GL_TEXTURE_WIDTH, &lastWidth);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &nextWidth);
            if (kind.mipmapped) {
                EXPECT_EQ(width & (width - 1), 0) << kind.what << " " << name << ": power of two";
                EXPECT_EQ(height & (height - 1), 0) << kind.what << " " << name;
                EXPECT_EQ(lastWidth, 1) << kind.what << " " << name << ": levels down to 1";
            } else {
                EXPECT_EQ(nextWidth, 0) << kind.what << " " << name << ": level 0 only";
            }
        }
    }
}

TEST_F(LoadedAssets, RandomDrawsFillTheNoiseSlotsThenTheCityThenItsFacades) {
    // One shared sequence from the run's first draw: 1024 per noise texture in slot order 10 to
    // 13, then the city set-up (one facade choice per building, five draws per star), then the
    // twenty facade textures.
    SeedRandom(1);
    struct NoiseSlot {
        int slot, red, green, blue;
    };
    for (const NoiseSlot& n : {NoiseSlot{10, 0, 0, 0}, NoiseSlot{11, 12, 12, 8},
                               NoiseSlot{12, 10, 9, 8}, NoiseSlot{13, 12, 12, 12}}) {
        std::vector<uint8_t> expected(32 * 32 * 3);
        MakeNoiseTexels(32, n.red, n.green, n.blue, expected.data());
        int width = 0;
        int height = 0;
        EXPECT_EQ(ReadTexture(textureBank.names[n.slot], width, height), expected)
            << "slot " << n.slot;
    }
    for (int draw = 0; draw < CITY_BUILDINGS + 5 * CITY_STARS; ++draw) {
        NextRandom();
    }
    for (int i = 0; i < FACADE_TEXTURE_COUNT; ++i) {
        std::vector<uint8_t> expected(FACADE_TEXELS);
        MakeFacadeTexels(expected.data());
        int width = 0;
        int height = 0;
        EXPECT_EQ(ReadTexture(facadeTextures[i], width, height), expected) << "facade " << i;
    }
}

// What the loading frames saw of the unpacking: every presented frame counts, and those that
// found the run's private directory, mirn.tmp or an extracted base/ in the working directory.
// Also, per frame, the bright pixels of the band below the text where a reason is shown.
struct UnpackWatch {
    int frames = 0;
    int framesAfterUnpacking = 0;
    std::vector<int> reasonPixels;
};

// The rows between the loading screen's second line and the bottom bar.
constexpr int REASON_TOP = 420;
constexpr int REASON_BOTTOM = 540;

void WatchLoadingFrame(void* context) {
    auto* watch = static_cast<UnpackWatch*>(context);
    ++watch->frames;
    if (DataRunDirectory()[0] != '\0' || fs::exists("mirn.tmp") || fs::exists("base")) {
        ++watch->framesAfterUnpacking;
    }
    std::vector<uint8_t> rgb(size_t(TEST_SCREEN_WIDTH) * TEST_SCREEN_HEIGHT * 3);
    ReadDisplayPixels(rgb.data());
    watch->reasonPixels.push_back(BrightSpan(rgb, REASON_TOP, REASON_BOTTOM).count);
}

// A fresh working directory holding the first keep bytes of dataFile as its mirn.dat, made the
// working directory; its path.
fs::path EnterCopyOfDataFile(const fs::path& dataFile, const char* stem, uintmax_t keep) {
    fs::path work = fs::temp_directory_path() /
                    ("mirn-render-" + std::string(stem) + "-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    fs::copy_file(dataFile, work / "mirn.dat");
    fs::resize_file(work / "mirn.dat", keep);
    fs::current_path(work);
    return work;
}

TEST_F(Frames, DataFileIsUnpackedOnlyAfterTheLoadingScreen) {
    // LoadAssets on the real data file: the six seconds of loading frames are all presented
    // before anything is unpacked; the textures then come from the extracted entries, and the
    // shutdown half removes them again.
    fs::path dataFile = fs::path(MIRN_BINARY_DIR) / "mirn.dat";
    if (!fs::exists(dataFile)) {
        GTEST_SKIP() << dataFile << " not built (build the mirn_data target)";
    }
    fs::path original = fs::current_path();
    fs::path work = EnterCopyOfDataFile(dataFile, "unpack", fs::file_size(dataFile));

    UnpackWatch watch;
    SetPresentObserver(WatchLoadingFrame, &watch);
    UseFastLoadingClock(); // 1 s per read: the timer starts at 0 and answers true up to 6
    LoadAssets();
    SetPresentObserver(nullptr, nullptr);
    EXPECT_EQ(watch.frames, 6) << "one loading frame per clock read from 1 to 6 seconds";
    EXPECT_EQ(watch.framesAfterUnpacking, 0) << "nothing is unpacked while the screen shows";
    EXPECT_EQ(watch.reasonPixels, std::vector<int>(6, 0)) << "no reason shown: none to show";
    EXPECT_NE(DataRunDirectory()[0], '\0') << "unpacked once the loading screen is over";
    ASSERT_TRUE(fs::exists("base/tex1.bmp"));

    uint8_t palette[768];
    std::vector<uint8_t> indices(16 * 16);
    ASSERT_TRUE(ReadBmpIndices("base/tex1.bmp", 16, 16, palette, indices.data()));
    std::vector<uint8_t> expected(indices.size() * 12);
    DoubleAndSmooth(palette, indices.data(), 16, 16, expected.data());
    int width = 0;
    int height = 0;
    EXPECT_EQ(ReadTexture(textureBank.names[1], width, height), expected)
        << "slot 1 holds the extracted tex1.bmp";

    ReleaseAssets();
    EXPECT_EQ(DataRunDirectory()[0], '\0');
    EXPECT_EQ(fs::current_path(), work) << "back in the directory the run started in";
    EXPECT_FALSE(fs::exists("base"));
    EXPECT_FALSE(fs::exists("mirn.tmp"));
    EXPECT_TRUE(fs::exists("mirn.dat")) << "the data file itself stays";
    UseRealClock();
    fs::current_path(original);
    fs::remove_all(work);
}

TEST_F(Frames, ADataFileTheUnpackingRefusesGetsALoadingScreenOfItsOwnWithTheReason) {
    // A data file cut in its middle starts well, so the loading screen has nothing to say; the
    // unpacking then finds it short, and a second six-second screen says why at its bottom.
    fs::path dataFile = fs::path(MIRN_BINARY_DIR) / "mirn.dat";
    if (!fs::exists(dataFile)) {
        GTEST_SKIP() << dataFile << " not built (build the mirn_data target)";
    }
    fs::path original = fs::current_path();
    fs::path work = EnterCopyOfDataFile(dataFile, "cut", fs::file_size(dataFile) / 2);

    UnpackWatch watch;
    SetPresentObserver(WatchLoadingFrame, &watch);
    UseFastLoadingClock();
    LoadAssets();
    SetPresentObserver(nullptr, nullptr);
    ASSERT_EQ(watch.frames, 12) << "the loading screen, then the one with the reason";
    for (int frame = 0; frame < 12; ++frame) {
        if (frame < 6) {
            EXPECT_EQ(watch.reasonPixels[frame], 0) << "frame " << frame;
        } else {
            EXPECT_GT(watch.reasonPixels[frame], 300) << "frame " << frame;
        }
    }
    ReleaseAssets();
    UseRealClock();
    fs::current_path(original);
    fs::remove_all(work);
}

TEST_F(Frames, LoadingScreenAnswersTheWindowAndKeepsItsLength) {
    // An Escape and a quit wait in the queue as the loading screen starts: it takes them (the
    // Escape sets the quit flag at once), still draws its six seconds, and leaves the quit in
    // the queue for the main loop.
    quitRequested = 0;
    PostEscapeKeyDown();
    PostDisplayQuit();
    UnpackWatch watch;
    SetPresentObserver(WatchLoadingFrame, &watch);
    UseFastLoadingClock();
    ShowLoadingScreen(false);
    SetPresentObserver(nullptr, nullptr);
    UseRealClock();
    EXPECT_EQ(watch.frames, 6) << "the loading screen keeps its full length";
    EXPECT_EQ(quitRequested, 1) << "the Escape was taken while the screen showed";
    int quits = 0;
    DisplayEvent event;
    while (PollDisplayEvent(&event)) {
        quits += event.kind == DISPLAY_EVENT_QUIT ? 1 : 0;
    }
    EXPECT_EQ(quits, 1) << "the quit waits for the main loop, once";
    quitRequested = 0;
}

TEST_F(Frames, GlyphListsAreExtrudedAndAdvance) {
    CreateOutlineFont();
    ASSERT_NE(outlineFont.fontListBase, 0u);
    EXPECT_TRUE(glIsList(outlineFont.fontListBase + 255)) << "code 255's list exists, empty";
    EXPECT_EQ(outlineFont.glyphMetrics[255].cellIncX, 0.0f);
    EXPECT_GT(outlineFont.glyphMetrics['H'].cellIncX, 0.5f);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glColor3f(1.0f, 1.0f, 1.0f);

    // Seen edge-on (turned 90 degrees about y) the faces have no area: only the side walls,
    // 0.2 deep, show.
    FillScreen(0, 0, 0);
    glLoadIdentity();
    glTranslatef(0.0f, -0.3f, -3.0f);
    glRotatef(90.0f, 0.0f, 1.0f, 0.0f);
    glCallList(outlineFont.fontListBase + 'H');
    std::vector<uint8_t> edgeOn = ReadScreenRgb();
    WriteRgbPng(TestFramePath("glyph-edge-on.png").c_str(), edgeOn);
    Span walls = BrightSpan(edgeOn, 0, 599);
    EXPECT_GT(walls.count, 2000) << "side walls drawn";
    EXPECT_LT(walls.right - walls.left, 200) << "0.2 deep, seen from the side";

    // Each list advances by its cell increment: "HH" drawn with two calls puts the second H one
    // increment to the right of the first.
    FillScreen(0, 0, 0);
    glLoadIdentity();
    glTranslatef(-1.0f, -0.3f, -4.0f);
    glCallList(outlineFont.fontListBase + 'H');
    std::vector<uint8_t> single = ReadScreenRgb();
    glCallList(outlineFont.fontListBase + 'H');
    std::vector<uint8_t> pair = ReadScreenRgb();
    WriteRgbPng(TestFramePath("glyph-pair.png").c_str(), pair);
    Span one = BrightSpan(single, 0, 599);
    Span two = BrightSpan(pair, 0, 599);
    // 300 pixels per 1.657 units at distance 4: the increment in pixels.
    double pixelsPerUnit = 300.0 / (4.0 * 0.41421356);
    EXPECT_NEAR(two.right - one.right, outlineFont.glyphMetrics['H'].cellIncX * pixelsPerUnit, 3.0);
    // The same letter again; only the side walls seen in perspective differ a little.
    EXPECT_NEAR(two.count, 2 * one.count, one.count / 8);

    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    DeleteOutlineFont();
    EXPECT_FALSE(glIsList(outlineFont.fontListBase + 'H'));
}

TEST_F(Frames, CentredTextIsCentredAndTimedTextReachesHalfBrightness) {
    CreateOutlineFont();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    FillScreen(0, 0, 0);
    glLoadIdentity();
    glColor3f(1.0f, 1.0f, 1.0f);
    glTranslatef(0.0f, 0.0f, -10.0f);
    DrawCenteredText("%s %d", "WAVE", 42);
    Span centred = BrightSpan(ReadScreenRgb(), 200, 320);
    EXPECT_NEAR((centred.left + centred.right) / 2.0, 400.0, 4.0);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);

    // Half-way through a line from 2 to 8 the letters are at half brightness, in natural layout
    // for spread 1 (the same span as the centred line of the same text).
    FillScreen(0, 0, 0);
    DrawTimedText("WAVE 42", 0.0f, 0.0f, -10.0f, 2.0f, 8.0f, 5.0f, 1.0f);
    std::vector<uint8_t> timed = ReadScreenRgb();
    WriteRgbPng(TestFramePath("timed-text.png").c_str(), timed);
    // The faces show at the level; where a side wall lies over the back face (the strip
    // between the front and back outlines) the additive layers double it.
    std::vector<int> histogram(256, 0);
    for (size_t i = 0; i < timed.size(); i += 3) {
        ++histogram[timed[i]];
    }
    int commonest = static_cast<int>(std::max_element(histogram.begin() + 1, histogram.end()) -
                                     histogram.begin());
    EXPECT_NEAR(commonest, 128, 2) << "letters at half brightness";
    EXPECT_GT(histogram[commonest], 4000);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D)) << "texturing back on";
    EXPECT_FALSE(glIsEnabled(GL_BLEND)) << "blending off";
    Span natural{};
    for (int y = 200; y <= 320; ++y) {
        for (int x = 0; x < 800; ++x) {
            if (PixelAt(timed, x, y).r > 50) {
                natural.left = std::min(natural.left, x);
                natural.right = std::max(natural.right, x);
            }
        }
    }
    EXPECT_NEAR(natural.left, centred.left, 2);
    EXPECT_NEAR(natural.right, centred.right, 2);

    // Outside its time the line changes neither the picture nor the GL state.
    FillScreen(0, 0, 0);
    glColor3f(0.3f, 0.3f, 0.3f);
    glDisable(GL_TEXTURE_2D);
    DrawTimedText("WAVE", 0.0f, 0.0f, -10.0f, 2.0f, 8.0f, 8.5f, 1.0f);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FLOAT_EQ(CurrentGrey(), 0.3f);
    EXPECT_EQ(BrightSpan(ReadScreenRgb(), 0, 599).count, 0);
    DeleteOutlineFont();
}

TEST_F(Frames, BlackoutPulseMultipliesTheFrameByOneMinusLevel) {
    struct Case {
        float time;
        float multiplier; // -1: nothing drawn
    };
    const Case cases[] = {{14.4f, -1.0f}, {14.5f, 1.0f}, {14.75f, 0.5f}, {15.0f, 0.0f},
                          {15.25f, 0.5f}, {15.5f, 1.0f}, {15.6f, -1.0f}};
    for (const Case& c : cases) {
        FillScreen(200, 100, 50);
        glDisable(GL_DEPTH_TEST); // a pass that draws turns it back on; one that does not, not
        DrawBlackoutPulse(c.time, 14.5f, 0.5f);
        Rgb centre = PixelAt(ReadScreenRgb(), 400, 300);
        Rgb corner = PixelAt(ReadScreenRgb(), 2, 2);
        float m = c.multiplier < 0.0f ? 1.0f : c.multiplier;
        EXPECT_NEAR(centre.r, 200 * m, 1.5) << "time " << c.time;
        EXPECT_NEAR(centre.g, 100 * m, 1.5) << "time " << c.time;
        EXPECT_NEAR(centre.b, 50 * m, 1.5) << "time " << c.time;
        EXPECT_NEAR(corner.r, 200 * m, 1.5) << "the whole view, time " << c.time;
        EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST) != 0, c.multiplier >= 0.0f) << "time " << c.time;
    }
    // A pulse without duration darkens nothing (and divides by nothing).
    FillScreen(200, 100, 50);
    DrawBlackoutPulse(5.0f, 5.0f, 0.0f);
    EXPECT_NEAR(PixelAt(ReadScreenRgb(), 400, 300).r, 200, 1.5);
    // After a drawing pulse: white, blending off, texturing on, the multiplying blend kept.
    DrawBlackoutPulse(15.0f, 14.5f, 0.5f);
    EXPECT_FLOAT_EQ(CurrentGrey(), 1.0f);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(BlendFunction(GL_BLEND_SRC), GL_DST_COLOR);
    EXPECT_EQ(BlendFunction(GL_BLEND_DST), GL_ZERO);
    WriteScreenPng(TestFramePath("blackout-pulse.png").c_str());
}

TEST_F(Frames, RadialBlurWithStepZeroBrightensByThreePointFiveSixTwoFive) {
    struct Case {
        uint8_t texel;
        int expected; // texel x 3.5625, clamped by GL at 255
    };
    const Case cases[] = {{48, 171}, {32, 114}, {100, 255}};
    for (const Case& c : cases) {
        TextureBank bank{};
        UploadTexture(bank, 64, 64, Uniform(64, 64, c.texel));
        FillScreen(0, 0, 0);
        DrawRadialBlur(bank, 0, 0.0f);
        std::vector<uint8_t> rgb = ReadScreenRgb();
        // 41 additions into 8-bit channels each round once: a few levels either way.
        EXPECT_NEAR(PixelAt(rgb, 400, 300).r, c.expected, 6) << "texel " << int(c.texel);
        EXPECT_NEAR(PixelAt(rgb, 10, 10).g, c.expected, 6) << "the whole view";
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_NEAR(CurrentGrey(), (0.25f - 39.0f / 160.0f) / 2.0f, 1e-6f) << "last copy's grey";
        glDeleteTextures(1, &bank.names[0]);
    }
}

TEST_F(Frames, RadialBlurWithPositiveStepGrowsAroundTheCentre) {
    // A small bright square in the middle of the texture: later copies come closer and grow,
    // so the glow reaches farther out than the square itself.
    std::vector<uint8_t> rgb = Uniform(64, 64, 0);
    for (int y = 28; y < 36; ++y) {
        for (int x = 28; x < 36; ++x) {
            for (int c = 0; c < 3; ++c) {
                rgb[(y * 64 + x) * 3 + c] = 200;
            }
        }
    }
    TextureBank bank{};
    UploadTexture(bank, 64, 64, rgb);
    FillScreen(0, 0, 0);
    DrawRadialBlur(bank, 0, 0.0f);
    Span still = BrightSpan(ReadScreenRgb(), 300, 300);
    FillScreen(0, 0, 0);
    DrawRadialBlur(bank, 0, 1.0f);
    WriteScreenPng(TestFramePath("radial-blur.png").c_str());
    Span zoomed = BrightSpan(ReadScreenRgb(), 300, 300);
    EXPECT_GT(zoomed.right - zoomed.left, still.right - still.left + 20);
    glDeleteTextures(1, &bank.names[0]);
}

TEST_F(Frames, ImageQuadCoversTheBandBetweenTheBars) {
    TextureBank bank{};
    UploadTexture(bank, 16, 16, Uniform(16, 16, 255));
    FillScreen(0, 0, 0);
    DrawImageQuad(bank, 0, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f);
    std::vector<uint8_t> rgb = ReadScreenRgb();
    EXPECT_NEAR(PixelAt(rgb, 400, 300).r, 128, 2) << "colour = brightness";
    EXPECT_NEAR(PixelAt(rgb, 5, 300).r, 128, 2) << "the full width";
    EXPECT_NEAR(PixelAt(rgb, 400, 60).r, 128, 2) << "inside the band (|y| < 1.3)";
    EXPECT_EQ(PixelAt(rgb, 400, 20).r, 0) << "above the band";
    EXPECT_EQ(PixelAt(rgb, 400, 580).r, 0) << "below the band";
    EXPECT_FLOAT_EQ(CurrentGrey(), 0.5f);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    glDeleteTextures(1, &bank.names[0]);
}

TEST_F(Frames, CopyFrameToTextureTakesTheLowerLeftCorner) {
    TextureBank bank{};
    CreateBlankTexture(bank, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE, 3, GL_RGB, 0);
    FillScreen(10, 20, 30);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 256, 256); // window coordinates: the lower-left corner
    FillScreen(240, 0, 0);
    glDisable(GL_SCISSOR_TEST);
    CopyFrameToTexture(bank, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), bank.names[0]) << "the slot stays bound";
    int width = 0;
    int height = 0;
    std::vector<uint8_t> texels = ReadTexture(bank.names[0], width, height);
    ASSERT_EQ(width, RENDER_TARGET_SIZE);
    EXPECT_EQ(texels[0], 240) << "texel (0, 0) is the frame's lower-left pixel";
    size_t topRight = (static_cast<size_t>(RENDER_TARGET_SIZE - 1) * RENDER_TARGET_SIZE +
                       RENDER_TARGET_SIZE - 1) *
                      3;
    EXPECT_EQ(texels[topRight], 10);
    EXPECT_EQ(texels[topRight + 2], 30);
    glDeleteTextures(1, &bank.names[0]);
}

class Presented : public Frames {
  protected:
    void SetUp() override {
        Frames::SetUp();
        if (IsSkipped()) {
            return;
        }
        UploadTexture(screenTexture, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE,
                      Stripes(RENDER_TARGET_SIZE));
    }
    // The frame after PresentFrame(grains), and how many random draws it took.
    std::vector<uint8_t> Present(unsigned grains, long& draws) {
        SeedRandom(321);
        FillScreen(0, 0, 0);
        PresentFrame(grains);
        // The draws are found where the generator's next values first occur in its sequence
        // from the seed. Four values, not one, so that a value which happens to repeat cannot be
        // taken for the place.
        constexpr int KEY = 4;
        constexpr long LIMIT = 100000;
        int next[KEY];
        for (int& value : next) {
            value = NextRandom();
        }
        SeedRandom(321);
        std::vector<int> sequence;
        for (long i = 0; i < LIMIT + KEY; ++i) {
            sequence.push_back(NextRandom());
        }
        draws = 0;
        while (draws < LIMIT && !std::equal(next, next + KEY, sequence.begin() + draws)) {
            ++draws;
        }
        return ReadScreenRgb();
    }
};

TEST_F(Presented, GrainCountOfOneDrawsNoGrain) {
    long draws = -1;
    std::vector<uint8_t> none = Present(0, draws);
    EXPECT_EQ(draws, 0);
    std::vector<uint8_t> one = Present(1, draws);
    EXPECT_EQ(draws, 0) << "1 / 2 = 0 grains";
    EXPECT_EQ(CountDifferences(none, one, 0), 0);
    WriteRgbPng(TestFramePath("present-plain.png").c_str(), none);
}

TEST_F(Presented, GrainBreaksThePictureOnlyWhereTheBuildHasIt) {
    long draws = -1;
    std::vector<uint8_t> plain = Present(0, draws);
    std::vector<uint8_t> grained = Present(40000, draws);
    int changed = CountDifferences(plain, grained, 40);
#if MIRN_GRAIN
    WriteRgbPng(TestFramePath("present-grain-final.png").c_str(), grained);
    EXPECT_EQ(draws, 40000) << "two draws per grain square, 20000 squares";
    EXPECT_GT(changed, 800 * 600 / 10) << "the grain covers much of the picture";
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
#else
    WriteRgbPng(TestFramePath("present-grain-nograin.png").c_str(), grained);
    EXPECT_EQ(draws, 0) << "the grain count is ignored";
    EXPECT_EQ(changed, 0);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST)) << "left off until EndFrame";
#endif
}

#if MIRN_GRAIN
// The grain as one immediate-mode batch of quads, straight from the rule: n squares of half-size
// 0.012 at eye distance 3.6, each showing the picture at a corner magnified from a 0.0005 span.
void DrawReferenceGrain(unsigned squares) {
    glDisable(GL_DEPTH_TEST);
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -1.6f);
    glColor3f(1.0f, 1.0f, 1.0f);
    glBindTexture(GL_TEXTURE_2D, screenTexture.names[0]);
    const float half = 0.012f;
    const float span = 0.0005f;
    glBegin(GL_QUADS);
    for (unsigned i = 0; i < squares; ++i) {
        float u = static_cast<float>(RandomBelow(10000)) / 10000.0f;
        float v = static_cast<float>(RandomBelow(10000)) / 10000.0f;
        float px = 4.0f * u - 2.0f;
        float py = 3.0f * v - 1.5f;
        glTexCoord2f(u, v);
        glVertex3f(px - half, py - half, -2.0f);
        glTexCoord2f(u, v + span);
        glVertex3f(px - half, py + half, -2.0f);
        glTexCoord2f(u + span, v + span);
        glVertex3f(px + half, py + half, -2.0f);
        glTexCoord2f(u + span, v);
        glVertex3f(px + half, py - half, -2.0f);
    }
    glEnd();
    glEnable(GL_DEPTH_TEST);
}

TEST_F(Presented, GrainInBatchesDrawsWhatOneImmediateBatchDraws) {
    // Counts around the batches the grain is sent in (64 squares): one square, a whole batch,
    // one more than a batch, and the scenes' 20000 squares with their partial last batch.
    const unsigned squareCounts[] = {1, 64, 65, 200, 20000};
    for (unsigned squares : squareCounts) {
        long draws = -1;
        std::vector<uint8_t> batched = Present(2 * squares, draws);
        EXPECT_EQ(draws, 2 * static_cast<long>(squares)) << squares;
        SeedRandom(321);
        FillScreen(0, 0, 0);
        PresentFrame(0);
        DrawReferenceGrain(squares);
        std::vector<uint8_t> reference = ReadScreenRgb();
        EXPECT_EQ(CountDifferences(batched, reference, 0), 0) << squares << " squares";
        EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY)) << "no array is left on for later draws";
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    }
}
#endif

} // namespace
