// zlib, bzip2 and libzip: data goes through each and comes back unchanged,
// and damaged input is refused.
#include <bzlib.h>
#include <zip.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A xorshift generator with a fixed seed, so every run gets the same bytes. They hardly compress,
// which exercises the output bounds in both compressors.
Bytes noise(size_t n) {
  Bytes out(n);
  uint32_t x = 0x12345678u;
  for (auto& b : out) {
    x ^= x << 13; x ^= x >> 17; x ^= x << 5;
    b = static_cast<unsigned char>(x);
  }
  return out;
}

struct Payload {
  // Also becomes part of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  Bytes data;
};

// Tests pick entries by index, so a new entry also needs a larger upper bound in the RoundTrip
// instantiation.
std::vector<Payload> payloads() {
  return {
      {"empty", {}},
      {"one_byte", {0x2a}},
      {"text", textBytes("The quick brown fox jumps over the lazy dog. 0123456789")},
      {"repetitive_1MiB", Bytes(1 << 20, 'z')},
      {"noise_100KiB", noise(100 * 1024)},
  };
}

Bytes zlibCompress(const Bytes& in) {
  // compressBound gives the worst-case length. size goes in as the capacity and comes back as the
  // length really written, hence the resize after the call.
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

// The spare byte lets output that is one too long show up as a size mismatch instead of being cut
// off. It also keeps the buffer non-empty: for the empty payload the capacity is 1, size comes
// back as 0 and out ends up empty. out is meaningful only when the return code is Z_OK.
int zlibDecompress(const Bytes& in, size_t expected, Bytes& out) {
  out.assign(expected + 1, 0);  // room for one stray byte
  uLongf size = static_cast<uLongf>(out.size());
  int rc = uncompress(out.data(), &size, in.data(), static_cast<uLong>(in.size()));
  out.resize(size);
  return rc;
}

// bzip2 refuses a null buffer even for zero bytes.
char* bzPtr(const Bytes& b) {
  // Static, so the pointer is still valid after the return. The const_cast below is needed because
  // bzip2 takes its source as a plain char*, although it only reads from it.
  static char none = 0;
  return b.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(b.data()));
}

Bytes bzCompress(const Bytes& in) {
  // bzip2 asks for the input size plus 1% plus 600 bytes. For 102400 bytes of noise that is 102400
  // + 1024 + 600 = 104024.
  unsigned int size = static_cast<unsigned int>(in.size() + in.size() / 100 + 600);
  Bytes out(size);
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size, bzPtr(in),
                                     static_cast<unsigned int>(in.size()), 9, 0, 0),
            BZ_OK);
  out.resize(size);
  return out;
}

int bzDecompress(const Bytes& in, size_t expected, Bytes& out) {
  out.assign(expected + 1, 0);
  unsigned int size = static_cast<unsigned int>(out.size());
  // The two trailing zeros select the normal, faster algorithm and no diagnostic output.
  int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &size, bzPtr(in),
                                      static_cast<unsigned int>(in.size()), 0, 0);
  out.resize(size);
  return rc;
}

// The parameter is an index into payloads().
class RoundTrip : public ::testing::TestWithParam<size_t> {};

TEST_P(RoundTrip, ZlibAndBzip2GiveBackTheInput) {
  const Payload p = payloads()[GetParam()];
  SCOPED_TRACE(p.name);

  // back serves both libraries; each decompress helper overwrites it completely, so no zlib result
  // can leak into the bzip2 check.
  Bytes z = zlibCompress(p.data), back;
  ASSERT_EQ(zlibDecompress(z, p.data.size(), back), Z_OK);
  EXPECT_EQ(back, p.data);

  Bytes b = bzCompress(p.data);
  ASSERT_EQ(bzDecompress(b, p.data.size(), back), BZ_OK);
  EXPECT_EQ(back, p.data);
}

// Range leaves out its end, so this runs indices 0 to 4, one for each payload.
INSTANTIATE_TEST_SUITE_P(Deps, RoundTrip, ::testing::Range<size_t>(0, 5),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                           return std::string(payloads()[i.param].name);
                         });

TEST(DepsCompression, RepetitiveDataShrinks) {
  Bytes big(1 << 20, 'z');
  // The limit is 1048576 / 100 = 10485 bytes.
  EXPECT_LT(zlibCompress(big).size(), big.size() / 100);
  EXPECT_LT(bzCompress(big).size(), big.size() / 100);
}

TEST(DepsCompression, DamagedStreamsAreRefused) {
  Bytes text = textBytes(std::string(2000, 'a') + "tail of the text to damage");
  Bytes out;

  Bytes z = zlibCompress(text);
  // Flipping a byte either breaks the deflate coding or yields text that fails the checksum at the
  // end of the stream.
  z[z.size() / 2] ^= 0xff;
  EXPECT_NE(zlibDecompress(z, text.size(), out), Z_OK);
  Bytes zShort = zlibCompress(text);
  // The end of the stream is never reached, which uncompress reports as an error even though some
  // output was produced.
  zShort.resize(zShort.size() / 2);
  EXPECT_NE(zlibDecompress(zShort, text.size(), out), Z_OK);

  Bytes b = bzCompress(text);
  b[b.size() / 2] ^= 0xff;
  EXPECT_NE(bzDecompress(b, text.size(), out), BZ_OK);
  Bytes notBz = textBytes("plainly not a bzip2 stream");
  // The signature is checked before anything else, so this case has one exact error code, unlike
  // the damaged stream above.
  EXPECT_EQ(bzDecompress(notBz, 100, out), BZ_DATA_ERROR_MAGIC);
}

// ---- libzip ------------------------------------------------------------------

struct Entry {
  const char* name;
  std::string data;
  // One of libzip's ZIP_CM_ constants.
  int32_t method;
};

// Writes an archive into a memory buffer and returns its bytes.
Bytes writeZip(const std::vector<Entry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  // A null buffer of length 0 starts as an empty source that grows as libzip writes the archive
  // into it.
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  EXPECT_NE(src, nullptr);
  // zip_close drops the archive's reference to src. This extra one keeps the source alive so that
  // the finished bytes can be read back below.
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr) << zip_error_strerror(&err);
  for (const Entry& e : entries) {
    // The last argument 0 means libzip borrows the data and does not free it. The data is read
    // only in zip_close, so entries must stay alive until then.
    zip_source_t* s = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    zip_int64_t idx = zip_file_add(za, e.name, s, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(idx, 0) << zip_strerror(za);
    EXPECT_EQ(zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), e.method, 9), 0);
  }
  // Compression and writing happen here; before this call src holds no archive.
  EXPECT_EQ(zip_close(za), 0);

  Bytes out;
  EXPECT_EQ(zip_source_open(src), 0);
  EXPECT_EQ(zip_source_seek(src, 0, SEEK_END), 0);
  // The position after seeking to the end is the archive's length; the next seek rewinds for the
  // read.
  zip_int64_t size = zip_source_tell(src);
  EXPECT_GT(size, 0);
  EXPECT_EQ(zip_source_seek(src, 0, SEEK_SET), 0);
  out.resize(static_cast<size_t>(size));
  EXPECT_EQ(zip_source_read(src, out.data(), out.size()), size);
  zip_source_close(src);
  // Releases the reference taken by zip_source_keep.
  zip_source_free(src);
  zip_error_fini(&err);
  return out;
}

TEST(DepsZip, InMemoryArchiveIsWrittenAndRead) {
  ASSERT_TRUE(zip_compression_method_supported(ZIP_CM_DEFLATE, 1));
  ASSERT_TRUE(zip_compression_method_supported(ZIP_CM_BZIP2, 1));
  const std::vector<Entry> entries = {
      {"readme.txt", "plain text, stored", ZIP_CM_STORE},
      {"dir/deflated.bin", std::string(50000, 'x') + "end", ZIP_CM_DEFLATE},
      {"dir/bzipped.bin", std::string(30000, 'y') + "end", ZIP_CM_BZIP2},
      {"ünïcode.txt", "", ZIP_CM_DEFLATE},
  };
  Bytes bytes = writeZip(entries);
  ASSERT_FALSE(bytes.empty());
  // The entries hold 50003 + 30003 + 18 = 80024 bytes uncompressed.
  EXPECT_LT(bytes.size(), 10000u);  // the long runs were compressed

  zip_error_t err;
  zip_error_init(&err);
  // The source borrows bytes, which must therefore outlive za.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  ASSERT_NE(src, nullptr);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(za, nullptr) << zip_error_strerror(&err);
  ASSERT_EQ(zip_get_num_entries(za, 0), static_cast<zip_int64_t>(entries.size()));

  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    zip_stat_t st;
    ASSERT_EQ(zip_stat(za, e.name, 0, &st), 0);
    EXPECT_EQ(st.size, e.data.size());
    EXPECT_EQ(st.comp_method, e.method);
    zip_file_t* f = zip_fopen(za, e.name, 0);
    ASSERT_NE(f, nullptr);
    // Sixteen spare bytes make an entry that is longer than expected visible in n, rather than
    // silently cut to the expected length.
    std::string got(e.data.size() + 16, '\0');
    zip_int64_t n = zip_fread(f, got.data(), got.size());
    ASSERT_GE(n, 0);
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(got, e.data);
    zip_fclose(f);
  }
  EXPECT_EQ(zip_name_locate(za, "missing.txt", 0), -1);
  zip_close(za);  // a read-only archive: frees src as well
  zip_error_fini(&err);
}

TEST(DepsZip, NonArchivesAreRefused) {
  // Half of this archive serves as the truncated case. A zip is located through the directory
  // record at its end, so losing the tail gives the same ZIP_ER_NOZIP as plain text.
  Bytes good = writeZip({{"a.txt", "some content", ZIP_CM_DEFLATE}});
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"text", textBytes("this is not a zip archive at all, just some text")},
      {"truncated", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &err);
    ASSERT_NE(src, nullptr);
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
    EXPECT_EQ(za, nullptr);
    EXPECT_EQ(zip_error_code_zip(&err), ZIP_ER_NOZIP);
    // A failed open leaves src with the caller, while a successful one hands it to za, so exactly
    // one of the two is released.
    if (za) zip_close(za); else zip_source_free(src);
    zip_error_fini(&err);
  }
}

}  // namespace
