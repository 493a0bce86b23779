// Path and slash helpers: conversion between link notation (slashes) and file
// notation (backslashes), resolution of names against directories, and the
// file-name rules the site view and the index writer rely on.
//
// On this host names are POSIX paths; when a name is taken apart or resolved,
// both "\" and "/" separate its components, and "\" alone names the root "/".
// Drive letters ("C:") and network names ("\\server\share") keep their rules as
// rules on text. A colon separates a drive only as a letter and a colon at the
// front of a name, followed by a separator or nothing; anywhere else it is part
// of the name ("10:30.htm", "x:y.htm"). No function here raises for any input,
// out of memory aside.
#pragma once

#include <string>

std::string ReplaceChar(std::string text, char find, char replaceBy);
// File notation to link notation: every backslash becomes a slash.
std::string DosToUrl(std::string text);
// Link notation to file notation: every slash becomes a backslash.
std::string UrlToDos(std::string text);
// The name as the host's file system takes it: backslashes become slashes.
std::string HostPath(std::string name);

// The absolute form of name taken relative to dir. dir becomes the current
// directory when it exists (and stays so); otherwise the current directory is
// kept. The name comes back unchanged when it cannot be resolved. Whether a
// directory exists is asked of the file system once, until ForgetDirectories.
std::string ResolvePath(const std::string& dir, const std::string& name);
// SetCurrentDirectory with the file system's answer kept as ResolvePath keeps it.
bool EnterKnownDirectory(const std::string& dir);
// Drops what ResolvePath learnt about directories (on this thread): a new map
// of a site asks the file system afresh.
void ForgetDirectories();
// dest written relative to the directory of base, or dest unchanged when the
// two lie on different drives. Separators in the result are backslashes; a
// result whose first component holds a colon starts with ".\", so that it
// never reads as a drive or a scheme. Letter case is ignored only when both
// names carry a DOS drive; POSIX names compare exactly.
std::string RelativePath(const std::string& base, const std::string& dest);

// The absolute form of name against the current directory ("" when it has none).
std::string FullPath(const std::string& name);
// The name up to and including its last separator or its drive.
std::string DirPart(const std::string& name);
// What follows the last separator or the drive.
std::string NamePart(const std::string& name);
// The drive ("C:") or network server and share at the front, or "".
std::string DrivePart(const std::string& name);

// The current directory that resolution works against. It is held here, per
// thread, never the process's working directory, which starts as its value.
std::string CurrentDirectory();
// Makes dir the current directory when it names an existing directory;
// returns false and changes nothing otherwise.
bool SetCurrentDirectory(const std::string& dir);
