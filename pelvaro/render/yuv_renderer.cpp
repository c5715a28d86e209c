/*
 * Draws planar YUV pictures with one GL program that samples three single-channel textures and
 * converts them to RGB. Initialisation builds the program, textures and vertex setup once per
 * context; each draw then uploads the planes from the shared frame and draws the quad. Callers
 * fill that frame with pixels and sizes beforehand. Program, textures and frame are process-wide
 * and have no lock, and a program of 0 means there is nothing to draw with.
 */
#include "pelvaro/render/yuv_renderer.h"

#include "pelvaro/link/pelvaro_log.h"

#include <GLES2/gl2.h>

#include <cstddef>
#include <vector>

namespace {

const char kVertexShader[] =
    "attribute vec4 a_position;\n"
    "attribute vec2 a_texCoord;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "    gl_Position = a_position;\n"
    "    v_texCoord = a_texCoord;\n"
    "}\n";

// BT.601 limited range.
const char kFragmentShader[] =
    "precision mediump float;\n"
    "varying vec2 v_texCoord;\n"
    "uniform sampler2D s_texture_y;\n"
    "uniform sampler2D s_texture_u;\n"
    "uniform sampler2D s_texture_v;\n"
    "void main() {\n"
    "    float y = texture2D(s_texture_y, v_texCoord).r;\n"
    "    float u = texture2D(s_texture_u, v_texCoord).r - 128.0 / 255.0;\n"
    "    float v = texture2D(s_texture_v, v_texCoord).r - 128.0 / 255.0;\n"
    "    vec4 c = vec4(1.164 * (y - 16.0 / 255.0));\n"
    "    gl_FragColor = vec4(c.r + 1.596 * v, c.g - 0.813 * v - 0.392 * u, c.b + 2.017 * u, 1.0);\n"
    "}\n";

// Full-view quad as a triangle strip; texture row 0 (the first row of each plane) at the top.
const GLfloat kPositions[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
// Pairs match kPositions by index: the first vertex, bottom left at (-1, -1), takes (0, 1), the
// last row of the plane. Changing the order of one array without the other flips or twists the
// picture.
const GLfloat kTexCoords[] = {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};

// GL names and locations from the latest successful init; the defaults of 0 and -1 stand for none.
// Index 0, 1, 2 is Y, U, V in both arrays, and also the texture unit each sampler reads.
struct RendererState {
    GLuint program = 0;
    GLint positionLocation = -1;
    GLint texCoordLocation = -1;
    GLint samplerLocations[3] = {-1, -1, -1};
    GLuint textures[3] = {0, 0, 0};
};

RendererState g_state;
// One block split into three equal regions. U and V get as much room as Y, though a 4:2:0 picture
// needs a quarter of that for each.
unsigned char g_copies[3 * YUV_RENDER_PLANE_BYTES];
yuv_render_frame g_frame = {
    {g_copies, g_copies + YUV_RENDER_PLANE_BYTES, g_copies + 2 * YUV_RENDER_PLANE_BYTES}, {0, 0, 0}, {0, 0, 0}};

// glGetString returns null when it fails, for example with no current context, and a null must not
// reach a %s.
const char* glString(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

} // namespace

yuv_render_frame* yuv_renderer_frame() {
    return &g_frame;
}

unsigned int yuv_renderer_program() {
    return g_state.program;
}

unsigned int yuv_renderer_load_shader(unsigned int type, const char* source) {
    GLuint shader = glCreateShader(type);
    if (shader == 0) return 0;
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        GLint logLength = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
        // The reported length counts the closing NUL, so 1 means an empty log.
        if (logLength > 1) {
            std::vector<char> log(static_cast<size_t>(logLength));
            glGetShaderInfoLog(shader, logLength, nullptr, log.data());
            pelvaro_printf("Could not compile shader %d:\n%s\n", static_cast<int>(type), log.data());
        }
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

void yuv_renderer_init() {
    pelvaro_printf("GL %s = %s\n", "Version", glString(GL_VERSION));
    pelvaro_printf("GL %s = %s\n", "Vendor", glString(GL_VENDOR));
    pelvaro_printf("GL %s = %s\n", "Renderer", glString(GL_RENDERER));
    pelvaro_printf("GL %s = %s\n", "Extensions", glString(GL_EXTENSIONS));

    // Cleared before anything can fail, so that a failed init leaves program 0 and the draw
    // returns at once instead of using names from an earlier context.
    g_state = RendererState{};
    const GLuint vertexShader = yuv_renderer_load_shader(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fragmentShader = yuv_renderer_load_shader(GL_FRAGMENT_SHADER, kFragmentShader);
    GLuint program = (vertexShader != 0 && fragmentShader != 0) ? glCreateProgram() : 0;
    if (program != 0) {
        glAttachShader(program, vertexShader);
        glAttachShader(program, fragmentShader);
        glLinkProgram(program);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) {
            GLint logLength = 0;
            glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
            if (logLength > 1) {
                std::vector<char> log(static_cast<size_t>(logLength));
                glGetProgramInfoLog(program, logLength, nullptr, log.data());
                pelvaro_printf("Could not link program:\n%s\n", log.data());
            }
            glDeleteProgram(program);
            // Zero sends a failed link down the same exit as a failed compile, after the shaders
            // have been released.
            program = 0;
        }
    }
    // The program keeps the shaders it needs; only its reference to them matters from here on.
    if (vertexShader != 0) glDeleteShader(vertexShader);
    if (fragmentShader != 0) glDeleteShader(fragmentShader);
    if (program == 0) {
        pelvaro_printf("Could not create program.\n");
        return;
    }

    g_state.program = program;
    g_state.positionLocation = glGetAttribLocation(program, "a_position");
    g_state.texCoordLocation = glGetAttribLocation(program, "a_texCoord");
    g_state.samplerLocations[0] = glGetUniformLocation(program, "s_texture_y");
    g_state.samplerLocations[1] = glGetUniformLocation(program, "s_texture_u");
    g_state.samplerLocations[2] = glGetUniformLocation(program, "s_texture_v");

    // Rows are packed without padding, and U and V are often odd widths.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    glGenTextures(3, g_state.textures);
    // The default minifying filter expects mipmaps, which are not made here, and ES 2 samples
    // sizes that are not powers of two only with edge clamping. Without these settings such a
    // texture would read as black.
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, g_state.textures[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }

    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // glUniform1i below writes to the program in use, so this has to come first.
    glUseProgram(program);
    // No buffer object is bound here, so GL keeps the address of the array and reads it at each
    // draw; the arrays must therefore stay static. Two floats per vertex are given, and GL fills
    // in z = 0 and w = 1.
    glVertexAttribPointer(static_cast<GLuint>(g_state.positionLocation), 2, GL_FLOAT, GL_FALSE, 0, kPositions);
    glEnableVertexAttribArray(static_cast<GLuint>(g_state.positionLocation));
    glVertexAttribPointer(static_cast<GLuint>(g_state.texCoordLocation), 2, GL_FLOAT, GL_FALSE, 0, kTexCoords);
    glEnableVertexAttribArray(static_cast<GLuint>(g_state.texCoordLocation));

    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, g_state.textures[i]);
        // A sampler takes the number of a texture unit, not a texture name.
        glUniform1i(g_state.samplerLocations[i], i);
    }
    // Texture unit 2 stays active: the draw re-binds every plane on it and ends with V there.
}

void yuv_renderer_draw() {
    if (g_state.program == 0) return;
    // Uploading changes the texture object itself, so units 0 and 1, which still have Y and U
    // bound from init, see the new pixels although the binding here happens on unit 2. V must come
    // last, as the unit keeps what was bound to it last. Code that changes the active unit or
    // these bindings between draws would break this.
    for (int i = 0; i < 3; ++i) {
        glBindTexture(GL_TEXTURE_2D, g_state.textures[i]);
        // GL_LUMINANCE copies the byte into r, g and b, which is why the shader reads .r. The
        // whole image is specified anew each time, so the picture size may change between draws.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, g_frame.widths[i], g_frame.heights[i], 0, GL_LUMINANCE,
                     GL_UNSIGNED_BYTE, g_frame.planes[i]);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}
