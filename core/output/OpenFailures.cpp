#include "OpenFailures.h"

#include "output/BuildFailure.h"
#include "output/OutputFile.h"

namespace byteloom {
namespace {

std::string Quoted(const std::filesystem::path& path) { return "\"" + DisplayPath(path) + "\""; }

}  // namespace

void CouldNotCreate(const FileInFolder& file, const std::string& reason) {
    throw BuildFailure("Could not create the file " + Quoted(file.Path()) + ": " + reason + ".");
}

void LeadsThroughLink(const FileInFolder& file) {
    throw BuildFailure("The file " + Quoted(file.Path()) +
                       " was not built: its name goes through a link, and Byteloom follows no "
                       "link that may lead out of the folder " +
                       Quoted(file.folder) + ". Enter a name inside that folder.");
}

void NameIsLink(const FileInFolder& file) {
    throw BuildFailure("The file " + Quoted(file.Path()) +
                       " was not built: that name is a link, and Byteloom writes no file through "
                       "a link. The link was left as it was; enter another name.");
}

void NotRegularFile(const FileInFolder& file) {
    throw BuildFailure("The file " + Quoted(file.Path()) +
                       " was not built: that name is not a regular file (it is a pipe, a device "
                       "or the like). It was left as it was; enter another name.");
}

void InUseByAnotherBuild(const FileInFolder& file) {
    throw BuildFailure("The file " + Quoted(file.Path()) +
                       " is in use by another build. It was left as it was; wait for that build "
                       "to end or enter another name.");
}

}  // namespace byteloom
