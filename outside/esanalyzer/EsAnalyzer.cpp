/*
 * Runs one analysis in a module loaded just for the call and leaves the caller a filled or fully
 * zeroed report.
 */
#include "outside/esanalyzer/EsAnalyzer.h"

#include <climits>
#include <cstring>

#include "platform/DynamicLibrary.h"

namespace zem {

bool analyzeVideoWithModule(const uint8_t* data, size_t size, ES_ANALYZER_REPORT& report) {
  std::memset(&report, 0, sizeof report);
  ModuleHandle module = loadModule("rarudovedav.dll");
  if (!module) return false;
  auto create = reinterpret_cast<CreateEsAnalyzerFn>(findSymbol(module, "CreateEsAnalyzer"));
  bool ok = false;
  if (create) {
    if (IZEM_EsAnalyzer* analyzer = create()) {
      ES_ANALYZE_RESULT result;
      // Analyze takes an int, so only the first INT_MAX bytes of a larger buffer are examined.
      analyzer->Analyze(data, size > size_t(INT_MAX) ? INT_MAX : int(size), &result);
      ok = analyzer->GetReport(&report) > 0;
      // Must precede freeModule, which may unmap the destructor's code.
      delete analyzer;  // the module's deleting destructor
    }
  }
  freeModule(module);
  if (!ok) std::memset(&report, 0, sizeof report);
  return ok;
}

}  // namespace zem
