// Programs that the program writes and runs itself: the browser-closing pair before a
// repair or an update, the embedded installers of the repair, the downloaded update.
// The program runs with administrator rights, so nothing that another process of the
// user can change may reach what it starts:
//
//  - every file goes into a new folder of its own under the temporary folder, with a
//    random name and access for Administrators and SYSTEM only (where the system
//    enforces it), held open so that it cannot be renamed away; an installer started
//    from there finds no DLL planted beside it;
//  - a file is written (all at once, or piece by piece as a download arrives), closed and
//    opened again read-only and shared for reading only, then its size and SHA-256 are
//    compared with what was written (and a caller's check, such as the update's
//    signature, runs over that same held file); nobody can write or delete it from then
//    on until the run is over;
//  - a program starts by its full, quoted path while its files are held; a batch runs
//    as "<system folder>\cmd.exe /d /c ""<path>""" (/d: no AutoRun commands);
//  - at the end the files and the folder are removed.
//
// One object is one run. Its calls are made from one thread; waiting for a batch (or an
// installer) belongs on a worker, never on the window thread.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/CryptHash.h"
#include "framework/CryptProv.h"
#include "framework/Handle.h"
#include "framework/String.h"

// Looks at a file that is held read-only (the handle is positioned at its start); true
// lets it run.
using TempFileCheck = std::function<bool(HANDLE hFile, const std::wstring& strPath)>;

// A file of a run's folder that is being written piece by piece (a download): made by
// CTempProgram::BeginFile, written, then held by CTempProgram::HoldFile. Until it is
// held nothing can start it; a writer that goes away unheld removes its file.
class CTempFileWriter {
  public:
    CTempFileWriter() = default;
    ~CTempFileWriter() { Discard(); }
    CTempFileWriter(const CTempFileWriter&) = delete;
    CTempFileWriter& operator=(const CTempFileWriter&) = delete;

    // False when the bytes could not all be written; the file cannot be held then.
    bool Write(const void* pData, size_t cbData);
    unsigned long long Size() const { return m_cbWritten; }

    // Closes and removes the file.
    void Discard();

  private:
    friend class CTempProgram;
    std::wstring m_strPath;
    CFileHandle m_hFile;
    CCryptProv m_prov;
    CCryptHash m_hash; // of every byte written, in order
    unsigned long long m_cbWritten = 0;
    bool m_bFailed = false;
};

class CTempProgram {
  public:
    CTempProgram() = default;
    // Removes every file and the folder (the started process should have ended).
    ~CTempProgram();
    CTempProgram(const CTempProgram&) = delete;
    CTempProgram& operator=(const CTempProgram&) = delete;

    // The fresh folder under the temporary folder; false when none could be made.
    bool CreateFolder();

    // Writes the bytes as the file pszName in the folder and holds it read-only; the
    // bytes read back, then the check, must agree. False: the file is removed again.
    bool AddFile(const char* pszName, const void* pData, size_t cbData, const TempFileCheck& check = nullptr);
    // The same in two steps, for bytes that arrive piece by piece: BeginFile makes the
    // new file pszName for the writer; HoldFile closes it, holds it read-only, compares
    // and checks it. False from either: the file is removed.
    bool BeginFile(const char* pszName, CTempFileWriter& writer);
    bool HoldFile(CTempFileWriter& writer, const TempFileCheck& check = nullptr);
    // The same with the resource of type "BIN" and that id of the module that holds the
    // program's resources (null: the program's own); false, with no file made, when the
    // module does not carry it.
    bool AddResource(const char* pszName, WORD nId, HMODULE hResources = nullptr);

    // Starts the file pszName of the folder (a batch through cmd.exe) with the
    // arguments after a blank, the folder as its current folder, the window shown as
    // nShow (-1: as the system starts it). All files stay held.
    bool Start(const char* pszName, const char* pszArgs = nullptr, int nShow = -1);

    // Waits for the started process; its exit code, when it could be read. False on a
    // time-out, or when nothing was started.
    bool Wait(DWORD dwTimeoutMs, DWORD* pdwExitCode = nullptr);

    // Lets go of the files and removes them and the folder. The destructor does it too.
    void Remove();

    const std::wstring& Folder() const { return m_strFolder; }
    std::wstring PathOf(const char* pszName) const;

  private:
    struct CHeldFile {
        std::wstring strPath;
        CFileHandle hFile;
    };

    std::wstring m_strFolder;
    CFileHandle m_hFolder;
    std::vector<CHeldFile> m_files;
    CHandle m_hProcess;
};

// The command line that starts the file: the quoted path and the arguments, or for a
// batch (".bat", ".cmd") cmd.exe of the system folder running it.
std::wstring TempProgramCommandLine(const std::wstring& strPath, const std::wstring& strArgs,
                                    const std::wstring& strSystemDir);

// Tests only: called at the moments where another process could try to change a file,
// with the file's path. Null restores nothing.
enum class TempProgramStage {
    Written, // written and closed, not opened again yet
    Held,    // held read-only, checked, about to start
    Started, // the process runs
};
using TempProgramHook = void (*)(TempProgramStage stage, const std::wstring& strPath);
TempProgramHook SetTempProgramHook(TempProgramHook hook);
