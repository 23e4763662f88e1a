/*
 * Gives JPEG tests their fixtures and lets them look at a file on three levels: header segments,
 * quantised coefficients and decoded pixels. Pictures are made by shell commands inside a
 * temporary directory that disappears with its object, and are then handled as byte vectors. The
 * two libjpeg readers share one error scheme, in which a fatal error jumps back into the reader
 * and comes out as ok == false. Check ok before using the other fields. The segment walker uses no
 * libjpeg and returns whatever it collected before the first irregularity.
 */
#pragma once
// Test helpers for the JPEG writer and the lossless edits: fixtures made with
// ImageMagick, coefficient and pixel read-back through libjpeg, a segment
// walker.

#include "platform/files/XpFile.h"
#include "platform/paths/XpPath.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

namespace jpegtest {

class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/jpegedit-XXXXXX";
        // mkdtemp fills in the X characters in place, so pattern must be a writable array. It
        // returns null on failure; m_path is then empty and the destructor removes nothing.
        const char* made = mkdtemp(pattern);
        m_path = made ? made : "";
    }
    ~TempDir()
    {
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    // A copy would delete the same directory a second time, while the other object might still be
    // using it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Returns the exit status, or -1 when the command did not exit normally. The redirection is
// appended to the text, so in a chain of commands it silences only the last.
inline int Shell(const std::string& command)
{
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HaveTool(const char* name)
{
    return Shell(std::string("command -v ") + name) == 0;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A noisy colour picture, so that every coefficient position carries data.
inline bool MakeJpeg(const std::string& path, int width, int height, const std::string& sampling,
                     const std::string& extra = "")
{
    // The fixed seed makes the random plasma and noise repeatable from run to run.
    const std::string cmd = "convert -seed 7 -size " + std::to_string(width) + "x" + std::to_string(height) +
                            " plasma:red-blue -attenuate 0.4 +noise Gaussian -quality 90 -sampling-factor " + sampling +
                            " " + extra + " '" + path + "'";
    return Shell(cmd) == 0;
}

struct ErrorJump
{
    // Must stay the first member: libjpeg hands back a pointer to mgr, and JumpOnError casts it to
    // the whole ErrorJump.
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process; the jump
// lets the test carry on.
inline void JumpOnError(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

struct Component
{
    int h = 0, v = 0;
    unsigned widthInBlocks = 0, heightInBlocks = 0;
    std::vector<uint16_t> quant;
    std::vector<JCOEF> blocks; // row-major blocks of 64 coefficients
    // With 10 blocks to a row, block (2, 3) starts at (2 * 10 + 3) * 64 = 1472. Neither index is
    // checked.
    const JCOEF* Block(unsigned row, unsigned col) const { return &blocks[(size_t(row) * widthInBlocks + col) * 64]; }
};

struct Coefficients
{
    bool ok = false;
    unsigned width = 0, height = 0;
    std::vector<Component> components;
};

// Takes the quantised coefficients as stored, without dequantising or an inverse DCT, so two files
// can be compared exactly.
inline Coefficients ReadCoefficients(const std::vector<uint8_t>& bytes)
{
    Coefficients out;
    ErrorJump err;
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JumpOnError;
    // Set before jpeg_create_decompress, which can already raise an error. The zeroed cinfo makes
    // the destroy call valid even then.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        out.ok = false;
        return out;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    out.width = cinfo.image_width;
    out.height = cinfo.image_height;
    for (int ci = 0; ci < cinfo.num_components; ++ci) {
        const jpeg_component_info& comp = cinfo.comp_info[ci];
        Component c;
        c.h = comp.h_samp_factor;
        c.v = comp.v_samp_factor;
        // Counts the blocks that cover the picture, without the padding of the last MCU: 20 luma
        // columns at 2x2 sampling give 3 blocks, though 4 are coded.
        c.widthInBlocks = comp.width_in_blocks;
        c.heightInBlocks = comp.height_in_blocks;
        if (comp.quant_table)
            c.quant.assign(comp.quant_table->quantval, comp.quant_table->quantval + 64);
        for (unsigned row = 0; row < comp.height_in_blocks; ++row) {
            // The arrays belong to cinfo's memory, so each row is copied out before the
            // decompressor is finished and destroyed.
            JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[ci],
                                                                row, 1, FALSE);
            for (unsigned col = 0; col < comp.width_in_blocks; ++col)
                c.blocks.insert(c.blocks.end(), rows[0][col], rows[0][col] + 64);
        }
        out.components.push_back(std::move(c));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    out.ok = true;
    return out;
}

struct Pixels
{
    bool ok = false;
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

inline Pixels DecodePixels(const std::vector<uint8_t>& bytes)
{
    Pixels out;
    ErrorJump err;
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JumpOnError;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        out.ok = false;
        return out;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Output settings count only between reading the header and starting decompression. RGB
    // guarantees the three bytes a pixel that the buffer size assumes.
    cinfo.out_color_space = JCS_RGB;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    out.rgb.resize(size_t(out.width) * out.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.rgb.data() + size_t(cinfo.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    out.ok = true;
    return out;
}

// The segments of a JPEG file from SOI to SOS: marker and payload.
struct Segment
{
    int marker = 0;
    std::vector<uint8_t> data;
};

inline std::vector<Segment> ListSegments(const std::vector<uint8_t>& bytes)
{
    std::vector<Segment> out;
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return out;
    size_t pos = 2;
    while (pos + 4 <= bytes.size() && bytes[pos] == 0xFF) {
        const int marker = bytes[pos + 1];
        const size_t length = (size_t(bytes[pos + 2]) << 8) | bytes[pos + 3];
        // The length includes its own two bytes, so 16 means 14 bytes of payload. Less than 2
        // would put the end of the copied range before its start.
        if (length < 2 || pos + 2 + length > bytes.size())
            break;
        out.push_back({marker, std::vector<uint8_t>(bytes.begin() + long(pos + 4), bytes.begin() + long(pos + 2 + length))});
        // Entropy-coded data follows SOS and has no segment lengths, so the walk ends here, with
        // SOS itself in the list.
        if (marker == 0xDA)
            break;
        pos += 2 + length;
    }
    return out;
}

inline XpString Wide(const std::string& path)
{
    return XpPathFromNative(path);
}

} // namespace jpegtest
