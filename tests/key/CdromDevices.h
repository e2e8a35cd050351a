// Present CD-ROM interfaces for the detection tests: real SetupAPI entries made by the
// test. They are removed again together with their DeviceClasses key (a removed device
// is otherwise still listed as present); leftovers of an earlier, aborted run are swept
// first. The tests that use them share the ctest resource lock "cdrom-interfaces".
#pragma once

#include <windows.h>

#include <setupapi.h>

#include <string>
#include <vector>

class CTestCdromDevices {
  public:
    CTestCdromDevices();
    ~CTestCdromDevices();
    CTestCdromDevices(const CTestCdromDevices&) = delete;
    CTestCdromDevices& operator=(const CTestCdromDevices&) = delete;

    // A present CD-ROM device "USBSTOR\<hardware part>\<marker + suffix>" with its
    // interface; returns the interface path as SetupAPI lists it (lower case under
    // Wine). Throws std::runtime_error when the system refuses.
    std::string Add(const std::string& hardwarePart, const std::string& suffix);

  private:
    HDEVINFO m_set;
    std::vector<SP_DEVINFO_DATA> m_devices;
    std::vector<std::string> m_interfaceKeys;
};

// The present CD-ROM interface paths in the order SetupAPI lists them.
std::vector<std::string> ListedCdromPaths();

// Hardware parts of the device ids the tests use.
extern const char kSecondGenerationHardware[]; // the second-generation key's CD-ROM
extern const char kFirstGenerationHardware[];  // the first-generation key's CD-ROM
extern const char kOrdinaryDriveHardware[];    // a DVD drive that sorts before the keys
