/*
 * Runs the GL name owners on a live runtime and checks them against a fault layer that counts GL
 * objects and delete calls. The fixture brings up the runtime, then zeroes those counts, so each
 * test sees just what it makes itself. Inner blocks end the owners' lives before the final checks.
 * The last test also holds the library's own count against the fault layer's.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "common/gl_object.h"
#include "common/gl_object_count.h"
#include "gl_fault.h"
#include "runtime/opengles/opengles_runtime.h"

namespace fault = velmora_test::fault;

namespace {

class GlObjectOwners : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_.reset(new velmora::OpenGLESRuntime(nullptr, EGPU_PRECISION_HIGH, true, false));
        // A failed assertion here skips the test body, though TearDown still runs.
        ASSERT_TRUE(runtime_->isRuntimeAvaliable());
        // Reset after the runtime is up, so its own setup calls don't count: the first test
        // expects a total of exactly 5.
        fault::reset();
    }
    // Owners local to a test body are gone by now, so their deletes ran while the runtime still
    // existed.
    void TearDown() override {
        fault::reset();
        runtime_.reset();
    }

    velmora::OpenGLESRuntimePtr runtime_;
};

TEST_F(GlObjectOwners, EachKindIsDeletedOnceWhenItsOwnerGoes) {
    {
        velmora::GlTexture texture = velmora::genTexture();
        velmora::GlBuffer buffer = velmora::genBuffer();
        velmora::GlFramebuffer framebuffer = velmora::genFramebuffer();
        velmora::GlVertexArray vertexArray = velmora::genVertexArray();
        velmora::GlProgram program(glCreateProgram());
        EXPECT_TRUE(texture && buffer && framebuffer && vertexArray && program);
        EXPECT_EQ(fault::liveGlObjects().total(), 5) << fault::describe(fault::liveGlObjects());
    }
    EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
    EXPECT_EQ(fault::calls("glDeleteTextures"), 1);
    EXPECT_EQ(fault::calls("glDeleteProgram"), 1);
}

TEST_F(GlObjectOwners, MovesHandOverWithoutDeletingAndAssignmentFreesTheOldObject) {
    velmora::GlTexture first = velmora::genTexture();
    const GLuint name = first.get();
    velmora::GlTexture second(std::move(first));
    // The source must read 0, or both destructors would delete the same name.
    EXPECT_EQ(first.get(), 0u);
    EXPECT_EQ(second.get(), name);
    EXPECT_EQ(fault::calls("glDeleteTextures"), 0);

    std::vector<velmora::GlTexture> owners;
    owners.push_back(std::move(second));
    owners.push_back(velmora::genTexture());  // may reallocate: moves only
    EXPECT_EQ(fault::calls("glDeleteTextures"), 0);
    EXPECT_EQ(fault::liveGlObjects().textures, 2);

    // One texture is made and one deleted, so the live count stays 2 while the delete calls go
    // from 0 to 1.
    owners[0] = velmora::genTexture();  // the texture it held goes
    EXPECT_EQ(fault::calls("glDeleteTextures"), 1);
    EXPECT_EQ(fault::liveGlObjects().textures, 2);
    owners.clear();
    EXPECT_EQ(fault::liveGlObjects().textures, 0);
}

TEST_F(GlObjectOwners, ReleasedAndEmptyOwnersDeleteNothing) {
    GLuint kept = 0;
    {
        velmora::GlBuffer buffer = velmora::genBuffer();
        kept = buffer.release();
        velmora::GlBuffer empty;
        EXPECT_FALSE(empty);
    }
    EXPECT_EQ(fault::calls("glDeleteBuffers"), 0);
    EXPECT_EQ(fault::liveGlObjects().buffers, 1);
    // release() left this name with the test, so it is deleted by hand.
    glDeleteBuffers(1, &kept);
}

// The library's own count against the fault layer's, through every way an
// owner takes a name or lets it go.
TEST_F(GlObjectOwners, TheLibrarysCountFollowsEveryOwner) {
    const auto expectCounts = [](const char* step) {
        EXPECT_EQ(velmora::liveGlObjects(), fault::liveGlObjects().total())
            << step << ": " << fault::describe(fault::liveGlObjects());
    };
    EXPECT_EQ(velmora::liveGlObjects(), 0);
    {
        velmora::GlTexture texture = velmora::genTexture();
        velmora::GlProgram program(glCreateProgram());
        velmora::GlTexture moved(std::move(texture));
        expectCounts("made and moved");
        velmora::GlFramebuffer framebuffer;
        glGenFramebuffers(1, framebuffer.out());
        glGenFramebuffers(1, framebuffer.out());  // the first one is deleted
        expectCounts("written through out()");
        const auto deleteAndWriteZero = [](GLuint* name) {  // as a failing helper does
            glDeleteFramebuffers(1, name);
            *name = 0;
        };
        // address() exposes the stored name itself, so the owner has to notice that it became 0
        // without having deleted anything.
        deleteAndWriteZero(framebuffer.address());
        expectCounts("emptied through address()");
        velmora::GlBuffer buffer = velmora::genBuffer();
        // The two counts may differ between release() and the delete, so they are compared only
        // after both.
        GLuint handedOut = buffer.release();  // deleted by whoever took it, as the pipeline does
        glDeleteBuffers(1, &handedOut);
        moved = velmora::genTexture();
        expectCounts("released and reassigned");
        EXPECT_EQ(velmora::liveGlObjects(), 2);  // the new texture and the program
    }
    expectCounts("all owners gone");
    EXPECT_EQ(velmora::liveGlObjects(), 0);
}

}  // namespace
