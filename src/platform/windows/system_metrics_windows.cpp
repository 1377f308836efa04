// The system monitor's figures on Windows: processor times, the memory status and the
// ACPI thermal zones through WMI.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: the COM headers below need its types.
#include <wbemidl.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/system_metrics.h"

namespace parlenza::platform {

namespace {

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined;
// high 1 and low 5 give 4294967301.
uint64_t ticks(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Expects an HRESULT, so callers holding a GetLastError() value convert it first: error 5 is then
// shown as 0x80070005.
base::Error windowsError(const std::string& what, HRESULT code) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(code));
  return base::Error(what + " failed (" + text + ")", base::ErrorKind::Io);
}

// Releases a COM interface when it goes out of scope.
template <class T>
struct ComRef {
  T* p = nullptr;
  ~ComRef() {
    if (p) p->Release();
  }
  // For calls that return an interface through a pointer argument. Use it only while `p` is null:
  // a pointer already held would be overwritten without its Release.
  T** out() { return &p; }
  T* operator->() const { return p; }
};

// COM for the calling thread, for as long as the object lives (a thread that already has
// COM in another mode keeps it).
struct ComScope {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ~ComScope() {
    // Each successful CoInitializeEx, S_FALSE included, needs one CoUninitialize.
    // RPC_E_CHANGED_MODE is a failure code that took no reference, so it must not be balanced
    // here.
    if (SUCCEEDED(hr)) CoUninitialize();
  }
  bool usable() const { return SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE; }
};

// Converts in two passes, the first only measuring. With length -1 the count includes the
// terminator: "abc" gives n = 4 and a string of 3. A failure (0) and an empty text (1) both return
// an empty string.
std::string narrow(const wchar_t* text) {
  if (!text) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Keeps no state between calls: each one takes its own readings, and temperatures() sets up and
// tears down its own COM connection.
class WindowsMetrics final : public MetricsSource {
 public:
  base::Result<double> cpuPercent(std::chrono::milliseconds window,
                                  const base::CancelToken& token) override {
    FILETIME idle0, kernel0, user0, idle1, kernel1, user1;
    if (!GetSystemTimes(&idle0, &kernel0, &user0))
      return windowsError("GetSystemTimes", HRESULT_FROM_WIN32(GetLastError()));
    // The counters only ever grow, so the share comes from the difference between a reading before
    // this wait and one after it.
    if (!token.sleepFor(window))
      return base::Error("measurement stopped", base::ErrorKind::Cancelled);
    if (!GetSystemTimes(&idle1, &kernel1, &user1))
      return windowsError("GetSystemTimes", HRESULT_FROM_WIN32(GetLastError()));
    // Kernel time includes the idle time.
    const uint64_t total = (ticks(kernel1) - ticks(kernel0)) + (ticks(user1) - ticks(user0));
    const uint64_t idle = ticks(idle1) - ticks(idle0);
    // Counters that did not move between the readings would make the division below 0/0.
    if (total == 0) return base::Error("no processor time to measure", base::ErrorKind::Decode);
    // With kernel +800, user +200 and idle +600, total is 1000 and the result 40. The clamp keeps
    // the unsigned subtraction from wrapping if idle exceeds total.
    const double busy =
        static_cast<double>(total - std::min(idle, total)) / static_cast<double>(total);
    return busy * 100.0;
  }

  base::Result<MemoryFigures> memory() override {
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is filled in beforehand.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
      return windowsError("GlobalMemoryStatusEx", HRESULT_FROM_WIN32(GetLastError()));
    return MemoryFigures{status.ullTotalPhys - status.ullAvailPhys, status.ullTotalPhys};
  }

  base::Result<std::vector<TemperatureSensor>> temperatures() override {
    // Declared before every ComRef so that it is destroyed last: the interfaces must be released
    // before CoUninitialize, on early returns too.
    ComScope com;
    if (!com.usable()) return windowsError("CoInitializeEx", com.hr);
    ComRef<IWbemLocator> locator;
    HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWbemLocator, reinterpret_cast<void**>(locator.out()));
    if (FAILED(hr)) return windowsError("creating the WMI locator", hr);
    ComRef<IWbemServices> services;
    BSTR ns = SysAllocString(L"ROOT\\WMI");
    hr = locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.out());
    // Freed before the result is checked, so the error return does not leak it.
    SysFreeString(ns);
    if (FAILED(hr)) return windowsError("connecting to WMI", hr);
    // Lets WMI act under the caller's identity when it serves calls made through this proxy.
    hr = CoSetProxyBlanket(services.p, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                           RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(hr)) return windowsError("securing the WMI connection", hr);

    ComRef<IEnumWbemClassObject> rows;
    BSTR language = SysAllocString(L"WQL");
    BSTR query = SysAllocString(
        L"SELECT InstanceName, CurrentTemperature FROM MSAcpi_ThermalZoneTemperature");
    // Returns without waiting for the rows, so a query error may first surface in Next() below.
    hr = services->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                             nullptr, rows.out());
    SysFreeString(language);
    SysFreeString(query);
    if (FAILED(hr)) return windowsError("querying the thermal zones", hr);

    std::vector<TemperatureSensor> sensors;
    for (;;) {
      ComRef<IWbemClassObject> row;
      ULONG returned = 0;
      hr = rows->Next(WBEM_INFINITE, 1, row.out(), &returned);
      // The end of the rows is a success code with nothing returned, hence the second test. A
      // failure also ends the loop, keeping the sensors already read.
      if (FAILED(hr) || returned == 0) break;
      VARIANT name, temperature;
      VariantInit(&name);
      VariantInit(&temperature);
      // Converting in place to VT_R8 makes `dblVal` the valid member whatever type WMI delivered.
      // A reading of 3000 becomes 300 K, or 26.85 °C; a row failing any step is skipped.
      if (SUCCEEDED(row->Get(L"InstanceName", 0, &name, nullptr, nullptr)) &&
          SUCCEEDED(row->Get(L"CurrentTemperature", 0, &temperature, nullptr, nullptr)) &&
          SUCCEEDED(VariantChangeType(&temperature, &temperature, 0, VT_R8))) {
        // Tenths of a kelvin.
        sensors.push_back({name.vt == VT_BSTR ? narrow(name.bstrVal) : std::string(),
                           temperature.dblVal / 10.0 - 273.15});
      }
      // Runs for skipped rows too: VariantInit made both clearable even if Get() never filled
      // them, and narrow() has already copied the name.
      VariantClear(&name);
      VariantClear(&temperature);
    }
    return sensors;
  }
};

}  // namespace

std::unique_ptr<MetricsSource> systemMetrics() {
  return std::make_unique<WindowsMetrics>();
}

}  // namespace parlenza::platform
