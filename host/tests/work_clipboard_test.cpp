// What a copied picture offers other applications, and what bytes it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gtk/work_clipboard.hpp"

namespace bw {
namespace {

// A 2x1 picture in `format` ("png", "jpeg"), made by GTK's own encoder.
GBytes* picture_bytes(const char* format) {
  // A red pixel and then a blue one, four bytes each, so the one row is 2 * 4 = 8 bytes long,
  // which is the stride given to the texture below.
  guchar pixels[] = {255, 0, 0, 255, 0, 0, 255, 255};
  GBytes* raw = g_bytes_new(pixels, sizeof pixels);
  GdkTexture* texture = gdk_memory_texture_new(2, 1, GDK_MEMORY_R8G8B8A8, raw, 8);
  // The texture holds its own reference to the bytes, so this one can go before anything is
  // encoded.
  g_bytes_unref(raw);
  GBytes* out = nullptr;
  // Every name other than "png" gives TIFF. The caller owns the returned bytes and has to unref
  // them.
  if (std::string(format) == "png") {
    out = gdk_texture_save_to_png_bytes(texture);
  } else {
    out = gdk_texture_save_to_tiff_bytes(texture);
  }
  g_object_unref(texture);
  return out;
}

std::vector<std::string> mime_types(GdkContentProvider* provider) {
  GdkContentFormats* formats = gdk_content_provider_ref_formats(provider);
  // The union takes over the reference in `formats`, so only the result is released here. It adds
  // the MIME types GDK can serialize the provider's types to; a texture alone would show up as a
  // GType and not as "image/png".
  GdkContentFormats* serializable = gdk_content_formats_union_serialize_mime_types(formats);
  gsize count = 0;
  const char* const* types = gdk_content_formats_get_mime_types(serializable, &count);
  // The array belongs to the format set, so the strings are copied before the set is released.
  std::vector<std::string> out(types, types + count);
  gdk_content_formats_unref(serializable);
  return out;
}

bool offers(const std::vector<std::string>& types, const std::string& type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// The TIFF work comes first because its own type differs from PNG: finding both shows that the
// original type is offered beside the PNG one.
TEST(PictureClipboard, OffersTheImageTheOriginalTypeAndTheFile) {
  GBytes* tiff = picture_bytes("tiff");
  auto content = gtk::picture_content({"/tmp/works/结果.tiff", "image/tiff"}, tiff);
  ASSERT_TRUE(content) << content.error();
  auto types = mime_types(*content);
  EXPECT_TRUE(offers(types, "image/png"));
  EXPECT_TRUE(offers(types, "image/tiff"));
  EXPECT_TRUE(offers(types, "text/uri-list"));

  // The file list names the work's file.
  GValue value = G_VALUE_INIT;
  g_value_init(&value, GDK_TYPE_FILE_LIST);
  ASSERT_TRUE(gdk_content_provider_get_value(*content, &value, nullptr));
  // The caller owns the list cells but not the files in them, hence g_slist_free without
  // unreferencing the elements, and the value is unset only after the path was read.
  GSList* files = gdk_file_list_get_files(static_cast<GdkFileList*>(g_value_get_boxed(&value)));
  ASSERT_EQ(g_slist_length(files), 1u);
  char* path = g_file_get_path(G_FILE(files->data));
  EXPECT_STREQ(path, "/tmp/works/结果.tiff");
  g_free(path);
  g_slist_free(files);
  g_value_unset(&value);
  g_object_unref(*content);
  g_bytes_unref(tiff);

  GBytes* png = picture_bytes("png");
  content = gtk::picture_content({"/tmp/works/a.png", "image/png"}, png);
  ASSERT_TRUE(content) << content.error();
  EXPECT_TRUE(offers(mime_types(*content), "image/png"));
  g_object_unref(*content);
  g_bytes_unref(png);
}

TEST(PictureClipboard, BytesThatAreNoPictureAreRefusedWithTheDecodersWords) {
  // Plain text, a PNG signature with nothing usable after it, and no bytes at all. The explicit
  // length of 16 takes in the literal's closing null byte.
  for (std::string bytes : {std::string("not a picture"), std::string("\x89PNG\r\n\x1a\n broken", 16), std::string()}) {
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    auto content = gtk::picture_content({"/tmp/works/x.png", "image/png"}, data);
    ASSERT_FALSE(content);
    // rfind from position 0 is a "starts with" check: the fixed opening is pinned, while the
    // decoder's own text after it may vary.
    EXPECT_EQ(content.error().rfind("the work's bytes are not a picture that can be decoded: ", 0), 0u)
        << content.error();
    g_bytes_unref(data);
  }
}

}  // namespace
}  // namespace bw
