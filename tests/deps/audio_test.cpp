// Tremor decodes an Ogg Vorbis file (half a second of a 440 Hz tone, mono,
// 22050 Hz) from memory; non-Vorbis data is refused.
#include <tremor/ivorbisfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using Bytes = std::vector<char>;

// A file that cannot be opened gives an empty vector, not an error; the size check in the decode
// test is what notices it.
Bytes readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A read cursor over bytes it does not own, so the vector must outlive the decoder. pos stays
// between 0 and the size, which the subtraction in memRead relies on.
struct Memory {
  const Bytes* data;
  size_t pos = 0;
};

// Behaves like fread: the request is cut to what is left, and 0 means end of data. With 100 bytes
// left, a request for 1 x 4096 copies 100 and returns 100.
size_t memRead(void* dst, size_t size, size_t count, void* src) {
  auto* m = static_cast<Memory*>(src);
  size_t n = std::min(size * count, m->data->size() - m->pos);
  std::memcpy(dst, m->data->data() + m->pos, n);
  m->pos += n;
  return size ? n / size : 0;
}

int memSeek(void* src, ogg_int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(src);
  ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<ogg_int64_t>(m->pos)
                                                                 : static_cast<ogg_int64_t>(m->data->size());
  ogg_int64_t to = base + offset;
  // The end position itself is valid, since seeking there and asking for the position is how a
  // stream's length is found. A refused seek leaves pos unchanged.
  if (to < 0 || to > static_cast<ogg_int64_t>(m->data->size())) return -1;
  m->pos = static_cast<size_t>(to);
  return 0;
}

long memTell(void* src) { return static_cast<long>(static_cast<Memory*>(src)->pos); }

// The close callback is null because the Memory object belongs to the test. The seek callback
// makes the stream seekable, which ov_pcm_total needs.
const ov_callbacks kCallbacks = {memRead, memSeek, nullptr, memTell};

TEST(DepsTremor, DecodesTheToneFixture) {
  Bytes file = readFile(VORREL_TEST_DATA "/tone_440hz.ogg");
  ASSERT_GT(file.size(), 1000u);
  Memory mem{&file};
  OggVorbis_File vf;
  ASSERT_EQ(ov_open_callbacks(&mem, &vf, nullptr, 0, kCallbacks), 0);
  vorbis_info* info = ov_info(&vf, -1);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->channels, 1);
  EXPECT_EQ(info->rate, 22050);
  const ogg_int64_t total = ov_pcm_total(&vf, -1);
  // Half a second at 22050 Hz is 11025 samples.
  EXPECT_EQ(total, 11025);

  std::vector<int16_t> pcm;
  char buf[4096];
  int section = 0;
  for (;;) {
    long n = ov_read(&vf, buf, sizeof buf, &section);
    ASSERT_GE(n, 0) << "decode error " << n;
    if (n == 0) break;
    const size_t old = pcm.size();
    // ov_read counts bytes and Tremor delivers 16-bit samples, so n bytes add n / 2 elements.
    pcm.resize(old + static_cast<size_t>(n) / 2);
    std::memcpy(pcm.data() + old, buf, static_cast<size_t>(n) / 2 * 2);
  }
  ov_clear(&vf);
  ASSERT_EQ(static_cast<ogg_int64_t>(pcm.size()), total);

  // Written at half of full scale: RMS of a sine is amplitude / sqrt(2).
  double sum = 0;
  int crossings = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    sum += double(pcm[i]) * pcm[i];
    if (i && (pcm[i - 1] < 0) != (pcm[i] < 0)) ++crossings;
  }
  const double rms = std::sqrt(sum / double(pcm.size()));
  // 16384 / 1.414 is about 11585; the wide margin allows for lossy coding.
  EXPECT_NEAR(rms, 16384 / std::sqrt(2.0), 1500);
  EXPECT_NEAR(crossings, 440, 20);  // two per period, half a second
}

TEST(DepsTremor, NonVorbisDataIsRefused) {
  Bytes text(2000, 'x');
  Bytes file = readFile(VORREL_TEST_DATA "/tone_440hz.ogg");
  // Thirty bytes keep the Ogg page start but not a complete Vorbis identification header.
  Bytes headOnly(file.begin(), file.begin() + 30);
  for (const Bytes* data : {&text, &headOnly}) {
    Memory mem{data};
    OggVorbis_File vf;
    EXPECT_LT(ov_open_callbacks(&mem, &vf, nullptr, 0, kCallbacks), 0);
  }
}

}  // namespace
