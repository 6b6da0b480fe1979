#include "parser/line_input.h"

#include <cstdio>
#include <cstring>

#include "parser/bytestring.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "utils/sewer.h"

char *lex_line_start;
char *lex_buf_ptr;
int lex_at_eof;
int in_secured_library;
int in_unsecured_library;
int pgrammarlineno;

namespace {

// Room in front of the line for the scanners' pushback.
constexpr int kHeadroom = 100;
constexpr int kInitialCapacity = 1000;
constexpr int kBlockPiece = 128;

char *lineBuffer;  // allocation: headroom, capacity text bytes, terminator
int capacity;

char *text_start() { return lineBuffer + kHeadroom; }

bool grow_buffer()
{
    if (capacity > (1 << 29))
        return false;
    int newCapacity = capacity * 2;
    char *grown = static_cast<char *>(qcl_realloc(lineBuffer, kHeadroom + newCapacity + 1));
    if (!grown)
        return false;
    lineBuffer = grown;
    capacity = newCapacity;
    return true;
}

bool ends_with(const char *text, size_t length, const char *tail)
{
    size_t tailLength = std::strlen(tail);
    return length >= tailLength && std::memcmp(text + length - tailLength, tail, tailLength) == 0;
}

// Reads a message block up to its closing line and reports it as a parser
// warning or error. A block cut off by the end of the text is dropped.
void process_be_or_bw(char letter)
{
    char closing[5] = {'#', 'E', letter, '\n', 0};
    bs *collected = bs_init();
    if (!collected)
        ip_error(4, nullptr);
    char piece[kBlockPiece];
    bool closed = false;
    // Only a whole line closes the block, never the tail of a long line
    // that was read in pieces.
    bool lineStart = true;
    while (sewer_fgets(piece, sizeof piece, global_input)) {
        if (lineStart && std::strcmp(piece, closing) == 0) {
            closed = true;
            break;
        }
        size_t length = std::strlen(piece);
        lineStart = length > 0 && piece[length - 1] == '\n';
        if (!bs_cat(collected, piece))
            ip_error(4, nullptr);
    }
    if (closed)
        ip_error(letter == 'W' ? 1 : 2, "%s", collected->data);
    bs_free(collected);
}

// Reads physical lines into the buffer from `fill` on, consuming library
// region marks and cutting out message blocks. Returns whether any text was
// added before the input ended.
bool get_line(int fill)
{
    int start = fill;
    for (;;) {
        char *at = text_start() + fill;
        if (fill >= capacity || !sewer_fgets(at, capacity - fill + 1, global_input)) {
            text_start()[fill] = 0;
            if (fill < capacity)
                lex_at_eof = 1;
            return fill > start;
        }
        if (std::strncmp(at, "#BL", 3) == 0) {
            if (at[3] == 'S')
                ++in_secured_library;
            else
                ++in_unsecured_library;
            continue;
        }
        if (std::strncmp(at, "#EL", 3) == 0) {
            int &depth = at[3] == 'S' ? in_secured_library : in_unsecured_library;
            if (depth > 0)
                --depth;
            continue;
        }
        size_t length = std::strlen(at);
        if (length >= 2 && at[length - 2] == '\r' && at[length - 1] == '\n') {
            at[length - 2] = '\n';
            at[--length] = 0;
        }
        if (ends_with(at, length, "#BE\n") || ends_with(at, length, "#BW\n")) {
            char letter = at[length - 2];
            length -= 4;
            at[length] = 0;
            process_be_or_bw(letter);
            fill += static_cast<int>(length);
            continue;
        }
        return true;
    }
}

} // namespace

int lex_init()
{
    lo_init_ack();
    if (!global_input)
        global_input = sewer_open_fp(stdin, 1);
    pgrammarlineno = 1;
    lex_at_eof = 0;
    capacity = kInitialCapacity;
    lineBuffer = static_cast<char *>(qcl_malloc(kHeadroom + capacity + 1));
    if (!lineBuffer || !global_input)
        return 0;
    std::memset(lineBuffer, 0, kHeadroom + capacity + 1);
    lex_line_start = text_start();
    lex_buf_ptr = nullptr;
    return 1;
}

void lex_uninit()
{
    capacity = 0;
    in_secured_library = 0;
    in_unsecured_library = 0;
    if (lineBuffer)
        gmem_kv_free(lineBuffer);
    lineBuffer = nullptr;
    lex_line_start = nullptr;
    lex_buf_ptr = nullptr;
    if (global_input)
        sewer_fclose(global_input);
    global_input = nullptr;
}

void read_next_line()
{
    if (!lineBuffer)
        return;
    get_line(0);
    for (;;) {
        char *text = text_start();
        for (char *p = std::strchr(text, '\t'); p; p = std::strchr(p + 1, '\t'))
            *p = ' ';
        int length = static_cast<int>(std::strlen(text));
        if (length >= capacity && text[length - 1] != '\n') {
            if (!grow_buffer())
                ip_error(4, nullptr);
            get_line(length);
            if (lex_at_eof && static_cast<int>(std::strlen(text_start())) == length)
                break;
            continue;
        }
        if (length >= 2 && text[length - 2] == '\\' && text[length - 1] == '\n') {
            text[length - 2] = ' ';
            text[length - 1] = 0;
            ++pgrammarlineno;
            if (!get_line(length - 1))
                break;
            continue;
        }
        break;
    }
    char *text = text_start();
    if (text[0] == ';')
        std::strcpy(text, ";\n");
    lex_line_start = text;
    lex_buf_ptr = text;
}

int lex_input()
{
    if (!lineBuffer)
        return 0;
    if (!lex_buf_ptr || (!lex_at_eof && *lex_buf_ptr == 0))
        read_next_line();
    if (!lex_buf_ptr || *lex_buf_ptr == 0)
        return 0;
    int c = static_cast<unsigned char>(*lex_buf_ptr++);
    if (c == '\n')
        ++pgrammarlineno;
    return c;
}

void lex_unput(int c)
{
    // The headroom in front of the line takes the scanners' pushback; beyond
    // it a character cannot be kept.
    if (!lex_buf_ptr || lex_buf_ptr <= lineBuffer)
        return;
    *--lex_buf_ptr = static_cast<char>(c);
    if (c == '\n')
        --pgrammarlineno;
}

void process_string(char *text)
{
    char *out = text;
    for (const char *in = text; *in; ++in) {
        *out++ = *in;
        if (in[0] == '"' && in[1] == '"')
            ++in;
    }
    *out = 0;
}
