// Draws the default window icon, 32 x 32 RGBA: a blue computer disk seen from
// the front with rounded corners, a metal shutter with a slot at the top, a
// pale label under an orange stripe, and a faint soft shadow.
//
//   tobbin-make-icon <icon.png> <default_icon.cpp>
//
// The outputs are committed, so the build never runs this.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Both the drawing and the PNG header use this size, so the pixel buffer and the generated array
// hold 32 * 32 * 4 = 4096 bytes.
constexpr int kSize = 32;
// That gives 64 samples per pixel, so coverage moves in steps of 1/64.
constexpr int kSamples = 8;  // per axis, for anti-aliased edges

struct Color {
  float r, g, b;
};

struct Rect {
  float x0, y0, x1, y1, radius;
  float clip_top = -1;  // nothing above this row counts, so a shape can have square top corners
};

// Signed distance from (x, y) to a rounded rectangle; negative inside.
float distance(const Rect& r, float x, float y) {
  const float cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
  // These are the half extents of the inner box; growing it by the radius on every side gives the
  // rounded shape.
  const float hx = (r.x1 - r.x0) / 2 - r.radius, hy = (r.y1 - r.y0) / 2 - r.radius;
  const float qx = std::abs(x - cx) - hx, qy = std::abs(y - cy) - hy;
  // This is the distance beyond the inner box past a side or corner, and it is zero while the
  // point is within the box on both axes.
  const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
  // Inside the box, the larger of qx and qy (the one nearer zero) gives the depth to the nearest
  // side. For example, the body at (16, 16) gives hx = hy = 10 and qx = qy = -10, so the result is
  // -10 - 3 = -13.
  return outside + std::min(std::max(qx, qy), 0.0f) - r.radius;
}

// Fraction of pixel (px, py) covered by the shape.
float coverage(const Rect& r, int px, int py) {
  int inside = 0;
  for (int sy = 0; sy < kSamples; ++sy) {
    for (int sx = 0; sx < kSamples; ++sx) {
      // Sample centres fall at 0.0625, 0.1875 ... 0.9375 within the pixel, so no sample lies on a
      // pixel edge.
      const float x = px + (sx + 0.5f) / kSamples, y = py + (sy + 0.5f) / kSamples;
      if (y >= r.clip_top && distance(r, x, y) < 0) ++inside;
    }
  }
  return static_cast<float>(inside) / (kSamples * kSamples);
}

// Premultiplied colour with alpha.
struct Pixel {
  float r = 0, g = 0, b = 0, a = 0;
  // The colour comes in straight, not premultiplied, and is scaled by alpha here. The result stays
  // premultiplied, which is why draw divides by a at the end.
  void over(Color c, float alpha) {
    r = c.r * alpha + r * (1 - alpha);
    g = c.g * alpha + g * (1 - alpha);
    b = c.b * alpha + b * (1 - alpha);
    a = alpha + a * (1 - alpha);
  }
};

Color mix(Color a, Color b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Color rgb(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f}; }

std::vector<std::uint8_t> draw() {
  const Rect body{3, 3, 29, 29, 3};
  const Rect rim{4, 4, 28, 28, 2};
  // The shadow is offset 0.8 right and 1.2 down from the body and is slightly larger, so it shows
  // mostly below and to the right.
  const Rect shadow{3.8f, 4.2f, 29.8f, 30.2f, 3.5f};
  const Rect shutter{9, 3, 23, 13, 0.8f, 3};
  const Rect slot{17, 5, 20, 11, 0.4f};
  const Rect stripe{7, 16, 25, 28, 1};
  // The label uses the same rectangle as the stripe, but with rows above 18 left out. The orange
  // shows in rows 16 to 18, and the label's top edge is straight.
  const Rect label{7, 16, 25, 28, 1, 18};

  const Color edge = rgb(21, 62, 138);
  const Color top = rgb(66, 133, 230);
  const Color bottom = rgb(38, 96, 196);
  const Color metal_light = rgb(226, 232, 238);
  const Color metal_dark = rgb(176, 188, 200);
  const Color slot_blue = rgb(28, 74, 160);
  const Color orange = rgb(245, 140, 40);
  const Color paper = rgb(246, 244, 236);
  const Color black{0, 0, 0};

  std::vector<std::uint8_t> rgba(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float cx = x + 0.5f, cy = y + 0.5f;
      Pixel p;
      // Fades to nothing within about two pixels outside the disk.
      const float d = distance(shadow, cx, cy);
      // t runs from 0 at d = -1 to 1 at d = 2. The smoothstep below turns it into alpha, so d =
      // 0.5 gives t = 0.5 and alpha 0.14.
      const float t = std::clamp((d + 1.0f) / 3.0f, 0.0f, 1.0f);
      p.over(black, 0.28f * (1 - t * t * (3 - 2 * t)));

      // Layers are painted back to front, so the order matters. The rim is inset one pixel from
      // the body, which leaves a one-pixel ring of edge colour.
      p.over(edge, coverage(body, x, y));
      // This is a vertical gradient from y = 3 to y = 28; the shutter below uses a horizontal
      // gradient across its x range of 9 to 23.
      p.over(mix(top, bottom, std::clamp((cy - 3) / 25, 0.0f, 1.0f)), coverage(rim, x, y));
      p.over(mix(metal_light, metal_dark, std::clamp((cx - 9) / 14, 0.0f, 1.0f)), coverage(shutter, x, y));
      p.over(slot_blue, coverage(slot, x, y));
      p.over(orange, coverage(stripe, x, y));
      p.over(paper, coverage(label, x, y));

      std::uint8_t* out = &rgba[(y * kSize + x) * 4];
      const auto channel = [&](float premultiplied) {
        // The guard keeps a pixel with no coverage at all from dividing by zero.
        const float straight = p.a > 0 ? premultiplied / p.a : 0;
        return static_cast<std::uint8_t>(std::lround(std::clamp(straight, 0.0f, 1.0f) * 255));
      };
      out[0] = channel(p.r);
      out[1] = channel(p.g);
      out[2] = channel(p.b);
      out[3] = static_cast<std::uint8_t>(std::lround(std::clamp(p.a, 0.0f, 1.0f) * 255));
      // Alpha can round to 0 while p.a is still above zero, so the colour is cleared to keep
      // invisible pixels at all zeros.
      if (out[3] == 0) out[0] = out[1] = out[2] = 0;
    }
  }
  return rgba;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  // Inverting on entry and exit lets a caller continue a CRC by passing an earlier result.
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones only when the low bit is set, so the XOR applies only then.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // The value is written most significant byte first, as PNG requires.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  // The CRC covers the chunk type and the data, not the length.
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  put32(png, crc32(body.data(), body.size()));
}

// The image data goes into stored (uncompressed) deflate blocks: a 4 KB icon
// does not need a compressor.
std::vector<std::uint8_t> png(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> raw;
  for (int y = 0; y < kSize; ++y) {
    // Each row gets a filter-type byte, so raw is 32 * (1 + 128) = 4128 bytes.
    raw.push_back(0);  // no filter
    raw.insert(raw.end(), rgba.begin() + y * kSize * 4, rgba.begin() + (y + 1) * kSize * 4);
  }
  std::vector<std::uint8_t> z = {0x78, 0x01};
  for (std::size_t pos = 0; pos < raw.size();) {
    // A stored block holds at most 65535 bytes, so 4128 bytes fit in one block, which is flagged
    // as the last.
    const std::size_t n = std::min<std::size_t>(raw.size() - pos, 65535);
    const bool last = pos + n == raw.size();
    z.push_back(last ? 1 : 0);
    // LEN is written little-endian, followed by its ones' complement, NLEN.
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
    pos += n;
  }
  // This is the zlib Adler-32 over the uncompressed bytes, appended big-endian after the blocks.
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> header;
  put32(header, kSize);
  put32(header, kSize);
  // These are bit depth 8 and colour type 6, followed by zero compression, filter and interlace
  // methods.
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

std::string cpp_source(const std::vector<std::uint8_t>& rgba) {
  std::string src =
      "// Drawn by tobbin-make-icon (tools/make_icon.cpp); regenerate rather than edit.\n"
      "#include \"config/config.hpp\"\n\n"
      "namespace config {\n\n"
      "namespace {\n\n"
      "constexpr unsigned char kIcon[kIconBytes] = {";
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    // The array has 16 bytes per line, and the trailing comma after the last byte is valid C++.
    if (i % 16 == 0) src += "\n   ";
    char buf[8];
    std::snprintf(buf, sizeof buf, " 0x%02x,", rgba[i]);
    src += buf;
  }
  src +=
      "\n};\n\n"
      "}  // namespace\n\n"
      "std::span<const unsigned char, kIconBytes> default_icon_rgba() { return std::span(kIcon); }\n\n"
      "}  // namespace config\n";
  return src;
}

bool write(const char* path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  // A failed open makes the write do nothing and leaves the stream failed, so one check after
  // close covers both cases.
  if (!out) std::cerr << "tobbin-make-icon: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tobbin-make-icon <icon.png> <default_icon.cpp>\n";
    return 2;
  }
  // The pixels are drawn once and fed to both outputs, so the PNG and the array always agree.
  const auto rgba = draw();
  const auto image = png(rgba);
  const auto source = cpp_source(rgba);
  // Short-circuiting means the .cpp file is not written if the PNG write fails, and either failure
  // exits with 1.
  if (!write(argv[1], image.data(), image.size()) || !write(argv[2], source.data(), source.size())) return 1;
  return 0;
}
