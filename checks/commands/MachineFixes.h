// The silent machine fixes that frame every page command's operation: before it the
// Administrators group's access to the machine's Run key, after it the clean-up of
// incomplete CSP registrations. They also run for a command number with no operation.
#pragma once

class CMachineFixes {
  public:
    virtual ~CMachineFixes() = default;
    virtual void BeforeCommand();
    virtual void AfterCommand();
};
