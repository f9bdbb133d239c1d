#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include <QRandomGenerator>

// Writes extracted files and folders below one target folder through
// descriptors of the folders on the way, kept open from one entry to the
// next: a file costs a create, its writes, its dates, a close and a rename,
// however deep it lies. Every folder on the way is opened without following
// links, so a link, planted before the extraction or by an entry, never leads
// a write anywhere else: an entry whose way passes through anything but a
// real folder cannot be placed (the rule of EntryPaths::place, kept by the
// descriptors themselves). Paths are relative to the target, cleaned as
// EntryPaths::normalized makes them, in the bytes the system takes.
//
// One file is written at a time, without a name until it is whole: a small
// file is held in memory and only created under its name, exclusively, once
// its data is complete (removed again if writing it fails); a larger one is
// written unnamed in its folder (or where the file system has no unnamed
// files under a hidden temporary name beside its output) and takes its name
// once ended (size, mode, dates). A name something holds already is replaced
// the same way, so a failed entry never leaves half a file.
//
// Small files may be placed by a few threads of the writer's own while the
// caller reads on (placeOnThreads): creating many small files costs the
// system far more than reading them. Whatever else changes the tree (a
// folder made, the folders forgotten) waits for them first, so the tree
// changes as it would one file at a time.
class ExtractionWriter
{
public:
    // The target folder (absolute; created with its parents when missing).
    explicit ExtractionWriter(std::string target);
    ~ExtractionWriter();
    ExtractionWriter(const ExtractionWriter &) = delete;
    ExtractionWriter &operator=(const ExtractionWriter &) = delete;

    const std::string &target() const { return m_target; }
    // The process's umask when the writer was made.
    mode_t creationMask() const { return m_umask; }

    enum class Outcome {
        done,
        unsafe, // the way passes through a link or a file: nothing is written
        failed, // the system refused; errno tells why
    };

    // Makes the folder and any missing parents (mode 0777 less the umask).
    // A last component that exists already, as a folder or not, is left as
    // it is and counts as done.
    Outcome makeFolder(std::string_view relative);

    // Starts a file at its output, making missing parents; mode holds the
    // permission bits the file is to have.
    Outcome beginFile(std::string_view relative, mode_t mode);
    // Writes a block at its offset in the file; false on a short write or
    // any failure, with errno telling why (for a file still held in memory,
    // such a failure shows when it is placed).
    bool write(const void *data, size_t size, int64_t offset);
    // Ends the file's data: extends it with zeros to minimumSize, gives it
    // its permission bits exactly (whatever the umask), and when given the
    // access and modification times, and closes it. False on any failure (errno), the
    // file then discarded.
    bool endFile(int64_t minimumSize, const timespec *times);
    // Gives the ended file its output's name. False (errno), the file then
    // discarded, when it cannot be written there or take the name.
    bool placeFile();
    // As placeFile, but a file held in memory is handed to the placing
    // threads, when there are any, and true answered at once: it is the
    // filesHandedOver()-th, and takePlaced tells what became of it.
    bool placeFileLater();
    // Drops the file begun or ended, wherever it is.
    void discardFile();
    bool holdsFile() const { return m_folder >= 0; }

    // Something other than this writer changed the tree: folders are opened
    // anew from the target for what follows (once the files handed over are
    // placed).
    void forgetFolders();

    // Small files are placed by this many threads from now on.
    void placeOnThreads(unsigned threads);
    uint64_t filesHandedOver() const { return m_handedOver; }
    // What became of a file handed over: placed under its name, or the
    // error that stopped it.
    struct Placed
    {
        uint64_t file = 0; // counted from 0 in the order handed over
        int error = 0;
    };
    // The files placed since the last call; with `all`, once every file
    // handed over is. Called between files.
    std::vector<Placed> takePlaced(bool all);

private:
    // The descriptor of a folder below the target (empty: the target), made
    // when missing; -1 with errno, or with m_unsafe set when the way passes
    // through something that is not a real folder.
    int folder(std::string_view relative);
    int openTarget();
    // Gives the file a hidden name beside its output: links the unnamed file
    // there, or creates it there. False (errno) when it cannot.
    bool createTemporary(int parent, mode_t mode);
    // Creates the file unnamed (or under a hidden name) in its folder.
    bool createUnnamed();
    // Moves a file held in memory to a file created unnamed.
    bool spill();
    // Size, mode and dates of the open file, as endFile gives them.
    bool settle(int64_t minimumSize, const timespec *times);
    // A file held whole in memory, ready to be created under its name.
    struct HeldFile
    {
        uint64_t number = 0;
        int folder = -1;
        std::string name;
        mode_t mode = 0;
        std::string data;
        int64_t minimumSize = -1;
        bool timed = false;
        std::array<timespec, 2> times {};
    };
    class Placers;
    // Creates the file under its name, exclusively, and writes it whole: 0,
    // or the error (EEXIST: something holds the name, left as it is).
    static int createHeld(const HeldFile &file, mode_t umask);
    // The held file, which the writer then no longer holds.
    HeldFile takeHeld();
    // Creates a held file under its name and writes it whole.
    bool placeHeld();
    // Replaces what holds a held file's name, through an unnamed file.
    bool replaceWithHeld(HeldFile file);
    // Waits for the placing threads (with `all`) and notes what they did in
    // m_placed, replacing what holds the names they found taken.
    void collectPlaced(bool all);
    // Drops the file (and the name it was given, if any) keeping errno;
    // answers false.
    bool failed(const std::string &written = {});

    std::string m_target;
    int m_targetFd = -1;
    std::unordered_map<std::string, int> m_folders;
    bool m_unsafe = false;
    mode_t m_umask = 0;
    bool m_unnamedFiles = false; // unnamed files are made and then linked by name
    QRandomGenerator m_names;

    // The file being written: its folder (a descriptor of m_folders or the
    // target's), its hidden temporary name (empty: unnamed), its final name,
    // and its descriptor until it is ended (an unnamed one's until placed).
    int m_folder = -1;
    std::string m_temporary;
    std::string m_name;
    int m_fd = -1;
    mode_t m_mode = 0;
    int64_t m_position = 0;
    int64_t m_end = 0;
    // A small file's data until it is placed, and what endFile said of it.
    bool m_holding = false;
    std::string m_held;
    int64_t m_minimumSize = -1;
    bool m_timed = false;
    std::array<timespec, 2> m_times {};

    std::unique_ptr<Placers> m_placers;
    uint64_t m_handedOver = 0;
    std::vector<Placed> m_placed;
};
