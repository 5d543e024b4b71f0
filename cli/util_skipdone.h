#pragma once
// What --skip-done needs: the side file "NAME.trf.json" written beside a feature file after the
// file is closed, and the test whether a feature file is finished with the settings of this run.
//
// The side file holds the settings that shape the records, the feature file's record count,
// size and SHA-256, and the size and modification time of the transient data file. A file is
// done only while all of these still hold and the feature file is closed with one record per
// set of the transient data file; anything else (another program rewrote the feature file, a
// run was killed, the recording grew, a setting changed) runs the file again. The feature file
// itself is not touched: its reserved header bytes stay 0 for the programs that read it.
#include <QJsonObject>

#include <cstdint>
#include <string>

class TKelpfeatJob;

// The settings of the job's next run that change the bytes of its records. A setting that joins
// the run goes here, one line, so that changing it redoes the files.
QJsonObject RecordSettings(const TKelpfeatJob &job);

// "NAME.trf.json" for the feature file "NAME.trf".
std::string SideFileName(const std::string &FeatureFileName);

// True if the feature file of the transient data file is finished with these settings; records
// is then its record count.
bool FeatureFileDone(const std::string &InputFileName, const std::string &FeatureFileName,
                     const QJsonObject &settings, std::int32_t &records);

// Writes the side file for a feature file that has just been closed after a complete run: into
// a temporary file first, renamed into place, so that a killed process leaves no half record.
// False with the reason in error.
bool WriteSideFile(const std::string &InputFileName, const std::string &FeatureFileName,
                   const QJsonObject &settings, std::string &error);
