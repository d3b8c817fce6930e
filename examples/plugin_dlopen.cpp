// Plug-in road: a host that loads reader plug-ins at run time. It opens the library by
// absolute path with dlopen (it does not link it), takes the module from its one C
// entry point GetPluginReadModule, lets the module tell the file's format from its
// first bytes, and through the reader class alone indexes the file and writes the
// coded bytes of frame N to a file.
//
//   plugin_dlopen /path/to/libzemmpgidx.so.0 MEDIA N OUT
#include <dlfcn.h>

#include <zemmpgidx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 5 || argv[1][0] != '/') {
    std::fprintf(stderr, "usage: %s /ABSOLUTE/PATH/libzemmpgidx.so.0 MEDIA N OUT\n", argv[0]);
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "plugin_dlopen: %s\n", dlerror());
    return 1;
  }
  void* sym = dlsym(lib, "GetPluginReadModule");
  if (!sym) {
    std::fprintf(stderr, "plugin_dlopen: no GetPluginReadModule in %s\n", argv[1]);
    return 1;
  }
  PFN_GetPluginReadModule getModule;
  std::memcpy(&getModule, &sym, sizeof getModule);

  int rc = 1;
  {
    PLUGIN_FILE_READER_MODULE* module = getModule();
    PLUGIN_MODULE_INFO mi;
    module->GetModuleInfo(&mi);
    std::printf("module %.32s\n", mi.name);

    std::vector<uint8_t> head(4096);
    FILE* f = std::fopen(argv[2], "rb");
    head.resize(f ? std::fread(head.data(), 1, head.size(), f) : 0);
    if (f) std::fclose(f);
    uint32_t format = 0;
    module->DetectFormat(head.data(), uint32_t(head.size()), &format);
    if (format == PLUGIN_FORMAT_MPEG_PS_SYSTEM) format = PLUGIN_FORMAT_MPEG_PS;

    PLUGIN_FILE_READER_CLASS* cls = nullptr;
    if (format == 0 || module->CreateReaderClass(format, &cls) != 1 || !cls) {
      std::fprintf(stderr, "plugin_dlopen: %s is in no format the module reads\n", argv[2]);
    } else {
      PLUGIN_INDEX_PROGRESS progress;
      uint8_t* data = nullptr;
      uint32_t size = 0, type = 0;
      const uint32_t n = uint32_t(std::strtoul(argv[3], nullptr, 10));
      // StartIndex runs the whole job on this thread.
      if (cls->OpenFile(CComBSTR(argv[2]), PLUGIN_OPEN_INDEX_WRITER) != 1 || cls->StartIndex() != 1 ||
          cls->GetIndexProgress(PLUGIN_RECORD_KIND, &progress) != 1 || progress.status != PLUGIN_INDEX_FINISHED) {
        std::fprintf(stderr, "plugin_dlopen: cannot index %s\n", argv[2]);
      } else if (cls->OpenFile(CComBSTR(argv[2]), PLUGIN_OPEN_INDEX_READER) != 1 ||
                 cls->GetVideoFrame(0, n, &data, &size, &type) != 1) {
        std::fprintf(stderr, "plugin_dlopen: cannot read frame %u of %s\n", n, argv[2]);
      } else {
        std::printf("format %u, %u frames; frame %u: picture type %u, %u bytes\n", format,
                    progress.frameCount, n, type, size);
        FILE* out = std::fopen(argv[4], "wb");
        if (out && std::fwrite(data, 1, size, out) == size) rc = 0;
        if (out) std::fclose(out);
      }
      delete cls;  // the host owns what it receives, through the virtual destructors
    }
    delete module;
  }
  dlclose(lib);
  return rc;
}
