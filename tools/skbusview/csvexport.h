/* SPDX-License-Identifier: Apache-2.0 */
// csvexport.h - the filtered attempt table as comma-separated values.
#ifndef CSVEXPORT_H
#define CSVEXPORT_H

class AttemptFilterModel;
class QIODevice;

// Writes a header line and one line per row that passes the filters: the table's columns
// (the transfer and the retry index as numbers) and every word in bus order. Fields are
// quoted where they need it (RFC 4180). False when the device refused a write.
bool writeAttemptsCsv(const AttemptFilterModel &rows, QIODevice &device);

#endif
