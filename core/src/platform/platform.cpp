// Portable pieces of the platform layer live beside their interface headers; this file keeps the
// library non-empty while the services land one by one.
namespace zandrel::platform {
void platform_library_anchor() {}
}  // namespace zandrel::platform
