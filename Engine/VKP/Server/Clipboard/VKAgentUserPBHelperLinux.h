#pragma once

#include <cstdint>

#include "Engine/VKP/Server/Clipboard/VKAgentUserPBHelper.h"
#include "platform/linux/winsrv/YWinSrvConnection.h"

class VKClipboard;
class YFileManager;
class YLinuxDistro;

// The desktop clipboard bridge over the process's window-server connection (X11 or Wayland): maps
// type identifiers to the connection's clipboard type indexes, offers the viewer's contents or
// promises to the desktop, answers the desktop's pastes, and turns the viewer's file lists into
// files in a private directory offered as URI lists.
//
// Type indexes: 0 text, 1 html, 2 png, 3 jpeg, 4 bmp, 5 tiff, 6 gif, 7 dib, 8 rtf, 9 to 11 file
// lists (URI list, GNOME, KDE), 12 to 16 more text names (file lists while one is offered);
// 18 means none.
//
// Locks: the window-server connection calls clipboardChanged and clipboardDataRequested on its
// event thread with its lock held, and they take the bridge lock inside it. So the bridge never
// calls into the connection while it holds its lock unless the connection's lock was taken first:
// the provider operations read and offer without the bridge lock, and keepPromise takes the
// connection's lock before the bridge's. The promise source's requestPromisedData is called under
// both; it only queues work.
//
// Trust boundary: file-list entries come from the viewer. Their names are single path components
// (no "/", no NUL, not "." or ".."), written into a directory of this user only.
Y_STATICS(VKAgentUserPBHelperLinux);

class VKAgentUserPBHelperLinux final
    : public YInheritsImplements1<VKAgentUserPBHelper, MWinSrvClipboardMonitor, VKAgentUserPBHelperLinux_statics::typeNameVal> {
public:
    static constexpr int32_t kNoType = 18;
    static constexpr int32_t kFileListIndex = 9;

    // Over the process's shared connection (none: offers fail, reads are empty).
    VKAgentUserPBHelperLinux();
    // Over the given connection (tests).
    explicit VKAgentUserPBHelperLinux(YWinSrvConnection* connection);
    ~VKAgentUserPBHelperLinux() override;

    YSmartPtr<YDictionary> itemDictionaryForType(YString* type) override;
    void dropPromiseDataSource(MVKClipboardPromiseKeeperDataSource* source) override;
    bool supportsPromises() override { return true; }
    bool toleratesIncompleteKeeping() override { return true; }
    bool optionalCapability() override { return true; }
    YSmartPtr<VKClipboard> clipboardWithTypes(YArray* types) override;

    YResult setClipboard(VKClipboard* contents) override;
    YResult setPromises(MVKClipboardPromiseKeeperDataSource* source, YArray* types) override;
    YResult keepPromise(MVKClipboardPromiseKeeperDataSource* source, VKClipboard* data) override;
    YResult stopKeepingPromises(MVKClipboardPromiseKeeperDataSource* source) override;
    YSmartPtr<VKClipboard> promises() override;
    YSmartPtr<VKClipboard> clipboard() override;

    void clipboardChanged(YArray* typeIndexes) override;
    void clipboardDataRequested(int32_t typeIndex) override;

    static int32_t typeIndexForType(YString* type);
    // The identifier of an index, or null; text indexes name the file list while one is offered.
    YSmartPtr<YString> typeForTypeIndex(int32_t index);
    static void storeTypeIndexData(VKClipboard* contents, int32_t index, YData* data);
    // Paths of a URI list: one a line, "file://" stripped, percent escapes decoded.
    static YSmartPtr<YMutableArray> pathsFromURIList(YData* bytes);
    static YSmartPtr<YString> percentEncodePathComponent(YString* component);
    // "file://" lines of the paths, a line feed after each but the last on the distributions whose
    // file managers want it so.
    YSmartPtr<YString> fileListText(YArray* paths);
    // Writes the held file list into the private directory: the written paths, or null.
    YSmartPtr<YMutableArray> copyFilesToTemporaryDirectory();

    // Tests: the distribution descriptor (default the process's), the home directory whose
    // ".config" holds the private directory (default the user's), the pending index.
    void setDistro(YLinuxDistro* distro);
    void setHomeDirectory(YString* home);
    int32_t pendingTypeIndex();
    YString* temporaryDirectory();

private:
    // Runs body with the connection's lock and then the bridge's held: -1 without a connection or
    // while the switch is off.
    template <class Body>
    YResult givingToDesktop(Body&& body);
    YResult offerTypes(YArray* types);
    // Answers the pending paste of index from the held contents (lock held).
    void answerFromContents(int32_t index);
    void answerPaste(int32_t index);
    YSmartPtr<YString> applicationDirectory();

    YSmartPtr<YWinSrvConnection> m_connection;
    YSmartPtr<YArray> m_changedTypeIndexes;
    YSmartPtr<MVKClipboardPromiseKeeperDataSource> m_promiseSource;
    YSmartPtr<VKClipboard> m_contents;
    int32_t m_pendingTypeIndex = kNoType;
    YSmartPtr<YMutableArray> m_filePaths;
    bool m_fileListOffered = false;
    bool m_awaitingData = false;  // a paste waits for the promise source's data
    YSmartPtr<YFileManager> m_fileManager;
    YSmartPtr<YString> m_temporaryDirectory;
    YSmartPtr<YLinuxDistro> m_distro;
    YSmartPtr<YString> m_homeDirectory;
};
