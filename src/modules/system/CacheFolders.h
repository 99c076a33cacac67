#pragma once

// The app's cache: the eight standard folders of its data paths and the two log archives.
// The folders are created when missing. GUI thread (page slots).
namespace FileUtil {

// Empties the seven cache folders and the temporary folder and deletes the two archives;
// always true. Files and folders that a running process of this program holds open (each
// instance's live log, for one) stay, with the folders that lead to them; what is held is placed
// by PathConfinement.h. Links inside the folders are removed, never followed.
bool clearCache();

// The size of the eight cache folders in MiB, rounded up; the archives are not counted.
int getCacheSizeMb();

} // namespace FileUtil
