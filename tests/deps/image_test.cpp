// libpng, libjpeg and giflib: an image is encoded and decoded in memory, and
// damaged files give an error instead of taking the program down.
#include <gif_lib.h>
#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace {

using Bytes = std::vector<unsigned char>;

// ---- PNG ---------------------------------------------------------------------

Bytes makeRgba(int w, int h) {
  // Rows are packed without padding, which matches the stride of 0 passed to libpng.
  Bytes px(static_cast<size_t>(w * h * 4));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[static_cast<size_t>((y * w + x) * 4)];
      // Red runs from 0 at the left edge to 255 at the right; with w = 17, x = 8 gives 8 * 255 /
      // 16 = 127. Both w and h must be at least 2, or the divisor here or in the next line is
      // zero.
      p[0] = static_cast<unsigned char>(x * 255 / (w - 1));
      p[1] = static_cast<unsigned char>(y * 255 / (h - 1));
      p[2] = static_cast<unsigned char>((x + y) % 2 ? 200 : 10);
      // The first column is fully transparent yet keeps its colour values, so the round trip also
      // shows that colour under zero alpha survives.
      p[3] = static_cast<unsigned char>(x == 0 ? 0 : 255 - y);
    }
  return px;
}

Bytes encodePng(const Bytes& rgba, int w, int h) {
  png_image img;
  // libpng's simplified API expects a zeroed structure with the version filled in before the first
  // call.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer nothing is written; the call only reports the size needed. The zero
  // arguments ask for no conversion to 8 bits and for tightly packed rows.
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, rgba.data(), 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, rgba.data(), 0, nullptr))
      << img.message;
  out.resize(size);
  return out;
}

// Decodes to RGBA; false (with the library's message) on a bad file.
bool decodePng(const Bytes& file, Bytes& rgba, int& w, int& h, std::string& error) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, file.data(), file.size())) {
    error = img.message;
    return false;
  }
  // Set after the header is read, because that step fills in the file's own format. This asks for
  // conversion to RGBA, and PNG_IMAGE_SIZE on the next line depends on it.
  img.format = PNG_FORMAT_RGBA;
  rgba.assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr)) {
    error = img.message;
    png_image_free(&img);
    return false;
  }
  // The dimensions are stored only on success; on failure the caller's values stay as they were.
  w = static_cast<int>(img.width);
  h = static_cast<int>(img.height);
  return true;
}

TEST(DepsPng, EncodeThenDecodeGivesThePixelsBack) {
  const int w = 17, h = 9;
  Bytes rgba = makeRgba(w, h);
  Bytes file = encodePng(rgba, w, h);
  ASSERT_GT(file.size(), 8u);
  EXPECT_EQ(std::memcmp(file.data(), "\x89PNG\r\n\x1a\n", 8), 0);

  Bytes back;
  int bw = 0, bh = 0;
  std::string error;
  ASSERT_TRUE(decodePng(file, back, bw, bh, error)) << error;
  EXPECT_EQ(bw, w);
  EXPECT_EQ(bh, h);
  EXPECT_EQ(back, rgba);
}

TEST(DepsPng, DamagedFilesAreRefused) {
  Bytes file = encodePng(makeRgba(8, 8), 8, 8);
  Bytes truncated(file.begin(), file.begin() + static_cast<long>(file.size() / 2));
  Bytes badSignature = file;
  badSignature[1] = 'X';
  Bytes badCrc = file;
  const unsigned char idat[] = {'I', 'D', 'A', 'T'};
  // The match starts at the chunk type. Four type bytes come before the data, so at[6] is the
  // third data byte.
  auto at = std::search(badCrc.begin(), badCrc.end(), idat, idat + 4);
  ASSERT_NE(at, badCrc.end());
  at[6] ^= 0x55;  // inside the image data: its CRC no longer matches
  for (const Bytes* f : {&truncated, &badSignature, &badCrc}) {
    Bytes rgba;
    int w = 0, h = 0;
    std::string error;
    EXPECT_FALSE(decodePng(*f, rgba, w, h, error));
    EXPECT_FALSE(error.empty());
  }
}

// ---- JPEG --------------------------------------------------------------------

// libjpeg's default error handler ends the process; this one jumps back.
struct JpegError {
  // Must stay the first member: jpegErrorExit casts the library's pointer to mgr back to a
  // JpegError.
  jpeg_error_mgr mgr;
  // Has to be filled by setjmp before any libjpeg call that can fail.
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Stands in for the default output to stderr. Warnings are still counted in num_warnings, which
// decodeJpeg checks.
void jpegQuiet(j_common_ptr) {}

// libjpeg requires that error_exit does not return. The text is formatted before the jump, while
// the codec object still exists, and is left in the JpegError for the code after setjmp.
void jpegErrorExit(j_common_ptr cinfo) {
  JpegError* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// Plain C-style helpers: nothing with a destructor lives across setjmp.
bool encodeJpeg(const unsigned char* rgb, int w, int h, int quality, unsigned char** out,
                unsigned long* size) {
  jpeg_compress_struct c;
  JpegError err;
  // Fills in every default handler, so the two replacements below must come after it.
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.output_message = jpegQuiet;
  // The first pass returns 0 and carries on; a longjmp from jpegErrorExit lands here again with 1.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  // With a null buffer and size 0, libjpeg allocates and grows the output with malloc. The caller
  // owns it afterwards; JpegFile frees it.
  jpeg_mem_dest(&c, out, size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that must be set first, while the quality must come
  // later or it would be overwritten.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // next_scanline advances inside jpeg_write_scanlines, so it gives both the loop condition and
    // the start of the next row.
    JSAMPROW row = const_cast<JSAMPROW>(rgb + c.next_scanline * static_cast<unsigned>(w) * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  // Flushes the last data and stores the final pointer and length in out and size.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

// Decodes into rgb (w*h*3 bytes at most); false with a message on bad data.
bool decodeJpeg(const unsigned char* data, unsigned long size, unsigned char* rgb, size_t cap,
                int* w, int* h, char* message) {
  jpeg_decompress_struct d;
  JpegError err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.output_message = jpegQuiet;
  if (setjmp(err.jump)) {
    // message must have room for JMSG_LENGTH_MAX characters, as both callers provide.
    std::strcpy(message, err.message);
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data, size);
  jpeg_read_header(&d, TRUE);
  // Reading the header sets a default output colour space, and starting the decompressor fixes it,
  // so the choice belongs between the two.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  size_t stride = static_cast<size_t>(d.output_width) * 3;
  // Checked before any row is written, because rows go straight into the caller's buffer. A 48x32
  // image needs 144 * 32 = 4608 bytes, exactly the capacity the tests pass, and is accepted.
  if (stride * d.output_height > cap || d.output_components != 3) {
    std::strcpy(message, "unexpected size");
    jpeg_destroy_decompress(&d);
    return false;
  }
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = rgb + d.output_scanline * stride;
    jpeg_read_scanlines(&d, &row, 1);
  }
  *w = static_cast<int>(d.output_width);
  *h = static_cast<int>(d.output_height);
  // A warning (corrupt data that decoding got past) counts as a failure here.
  bool clean = err.mgr.num_warnings == 0;
  // Formats the most recent warning, so a failure without a jump also gives the caller a text.
  if (!clean) (*err.mgr.format_message)(reinterpret_cast<j_common_ptr>(&d), message);
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return clean;
}

// Owns the buffer that jpeg_mem_dest allocated with malloc, hence free rather than delete. A null
// pointer is fine when encoding never got that far.
struct JpegFile {
  unsigned char* data = nullptr;
  unsigned long size = 0;
  ~JpegFile() { std::free(data); }
};

// A smooth gradient with a solid block, 48x32.
Bytes makeRgb(int w, int h) {
  Bytes px(static_cast<size_t>(w * h * 3));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[static_cast<size_t>((y * w + x) * 3)];
      // A 16x16 square covering 8 to 23 both ways, so (16, 16) lies well inside, away from the
      // blur at its edges.
      bool block = x >= 8 && x < 24 && y >= 8 && y < 24;
      // At 48x32 the gradients peak at 47 * 5 = 235 and 31 * 7 = 217, so neither overflows a byte.
      p[0] = block ? 250 : static_cast<unsigned char>(x * 5);
      p[1] = block ? 20 : static_cast<unsigned char>(y * 7);
      p[2] = block ? 30 : 128;
    }
  return px;
}

TEST(DepsJpeg, DecodesWhatItEncodedWithinLossyTolerance) {
  const int w = 48, h = 32;
  Bytes rgb = makeRgb(w, h);
  JpegFile file;
  ASSERT_TRUE(encodeJpeg(rgb.data(), w, h, 95, &file.data, &file.size));
  ASSERT_GT(file.size, 100u);
  EXPECT_EQ(file.data[0], 0xff);
  EXPECT_EQ(file.data[1], 0xd8);

  Bytes back(rgb.size(), 0);
  int bw = 0, bh = 0;
  char message[JMSG_LENGTH_MAX] = "";
  ASSERT_TRUE(decodeJpeg(file.data, file.size, back.data(), back.size(), &bw, &bh, message))
      << message;
  ASSERT_EQ(bw, w);
  ASSERT_EQ(bh, h);
  long total = 0;
  for (size_t i = 0; i < rgb.size(); ++i) total += std::labs(static_cast<long>(rgb[i]) - back[i]);
  // The integer division means the summed error over 4608 values must stay below 18432.
  EXPECT_LT(total / static_cast<long>(rgb.size()), 4);  // mean error per channel
  // Middle of the solid block stays red.
  const unsigned char* mid = &back[static_cast<size_t>((16 * w + 16) * 3)];
  EXPECT_NEAR(mid[0], 250, 6);
  EXPECT_NEAR(mid[1], 20, 6);
  EXPECT_NEAR(mid[2], 30, 6);
}

TEST(DepsJpeg, DamagedFilesGiveAnErrorNotAnExit) {
  Bytes rgb = makeRgb(48, 32);
  JpegFile file;
  ASSERT_TRUE(encodeJpeg(rgb.data(), 48, 32, 80, &file.data, &file.size));

  const char text[] = "not a jpeg at all";
  Bytes notJpeg(text, text + sizeof text);
  // When the data runs out, libjpeg's memory source warns and supplies an end marker. A cut inside
  // the image data can therefore decode to the end, and only the warning count turns it into a
  // failure.
  Bytes truncated(file.data, file.data + file.size / 2);
  for (const Bytes* f : {&notJpeg, &truncated}) {
    Bytes back(rgb.size(), 0);
    int bw = 0, bh = 0;
    char message[JMSG_LENGTH_MAX] = "";
    EXPECT_FALSE(decodeJpeg(f->data(), f->size(), back.data(), back.size(), &bw, &bh, message));
    EXPECT_STRNE(message, "");
  }
}

// ---- GIF ---------------------------------------------------------------------

int gifWrite(GifFileType* gif, const GifByteType* data, int len) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + len);
  return len;
}

struct Reader {
  const Bytes* data;
  size_t pos;
};

// A short count at the end of the data is what giflib takes as a read error. The check on n avoids
// calling memcpy with the null pointer an empty vector may have.
int gifRead(GifFileType* gif, GifByteType* dst, int len) {
  auto* r = static_cast<Reader*>(gif->UserData);
  size_t n = std::min(static_cast<size_t>(len), r->data->size() - r->pos);
  if (n) std::memcpy(dst, r->data->data() + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

// A GIF colour table needs a power of two entries; four colours take 2 bits per pixel.
const GifColorType kPalette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

Bytes writeGif(const Bytes& indices, int w, int h) {
  Bytes out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, gifWrite, &err);
  EXPECT_NE(gif, nullptr) << GifErrorString(err);
  ColorMapObject* map = GifMakeMapObject(4, kPalette);
  EXPECT_EQ(EGifPutScreenDesc(gif, w, h, 2, 0, map), GIF_OK);
  // Not interlaced, and without a colour map of its own, so the image uses the screen's map.
  EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr), GIF_OK);
  for (int y = 0; y < h; ++y) {
    // A copy of the row, because EGifPutLine takes a non-const pointer and may mask the pixels in
    // place.
    Bytes line(indices.begin() + y * w, indices.begin() + (y + 1) * w);
    EXPECT_EQ(EGifPutLine(gif, line.data(), w), GIF_OK);
  }
  // Writes the trailer and frees gif, so out is complete only after this call.
  EXPECT_EQ(EGifCloseFile(gif, &err), GIF_OK);
  GifFreeMapObject(map);
  return out;
}

// Reads the first image; returns the giflib error code, or 0.
int readGif(const Bytes& file, Bytes& indices, int& w, int& h, Bytes& rgbOfFirst) {
  Reader r{&file, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&r, gifRead, &err);
  if (!gif) return err;
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
    // Read before DGifCloseFile frees gif. The fallback covers a file that parses but holds no
    // image, so this path never returns 0.
    int e = gif->Error ? gif->Error : D_GIF_ERR_NO_IMAG_DSCR;
    DGifCloseFile(gif, &err);
    return e;
  }
  const SavedImage& img = gif->SavedImages[0];
  w = img.ImageDesc.Width;
  h = img.ImageDesc.Height;
  // The pixels and the colour map belong to gif, so both results are copied out before it is
  // closed.
  indices.assign(img.RasterBits, img.RasterBits + w * h);
  const GifColorType& c = gif->SColorMap->Colors[indices[0]];
  rgbOfFirst = {c.Red, c.Green, c.Blue};
  DGifCloseFile(gif, &err);
  return 0;
}

TEST(DepsGif, WrittenImageReadsBack) {
  const int w = 7, h = 5;
  Bytes indices(static_cast<size_t>(w * h));
  // Uses all four palette indices without a plain repeat; i = 3 gives (21 + 1) % 4 = 2.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<unsigned char>((i * 7 + i / 3) % 4);
  Bytes file = writeGif(indices, w, h);
  ASSERT_GT(file.size(), 6u);
  EXPECT_EQ(std::memcmp(file.data(), "GIF8", 4), 0);

  Bytes back, rgb;
  int bw = 0, bh = 0;
  ASSERT_EQ(readGif(file, back, bw, bh, rgb), 0);
  EXPECT_EQ(bw, w);
  EXPECT_EQ(bh, h);
  EXPECT_EQ(back, indices);
  const GifColorType& want = kPalette[indices[0]];
  EXPECT_EQ(rgb, (Bytes{want.Red, want.Green, want.Blue}));
}

TEST(DepsGif, DamagedFilesGiveAnError) {
  Bytes indices(64, 1);
  Bytes file = writeGif(indices, 8, 8);
  const char text[] = "GIF? no, text";
  // The 20-byte cut falls inside the colour table: 6 bytes of header, 7 of screen descriptor and
  // 12 of palette end at 25. The empty file makes the very first read return 0.
  const std::vector<Bytes> cases = {
      Bytes(text, text + sizeof text),
      Bytes(file.begin(), file.begin() + 20),
      Bytes(),
  };
  for (const Bytes& f : cases) {
    Bytes back, rgb;
    int bw = 0, bh = 0;
    EXPECT_NE(readGif(f, back, bw, bh, rgb), 0);
  }
}

}  // namespace
