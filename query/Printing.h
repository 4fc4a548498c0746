// Printing the applicants' documents: the certificate data set, the shipped templates, and
// the certificate, receipt and pledge-form reports.
#pragma once

#include "Report.h"

#include <QString>

#include <memory>

namespace vd {

class Database;
class RowSet;

inline const QString kCertificateTemplate = QStringLiteral("PrintCard.fr3");
inline const QString kReceiptTemplate = QStringLiteral("cns.fr3");
inline const QString kPledgeTemplate = QStringLiteral("gxcns.fr3");
// The name templates give the certificate data set.
inline const QString kCertificateData = QStringLiteral("frxDBDataset1");

// The templates as shipped: the certificate (one an A4 page), the acceptance receipt and the
// university pledge form (A4).
report::Template ShippedCertificate();
report::Template ShippedReceipt();
report::Template ShippedPledge();
// Writes each shipped template the workspace lacks (an operator's own design is kept).
void EnsurePrintTemplates(const QString& appDir);

// The certificates of the applicants in querytemp that hold a certificate number with state
// "4" and whose sex, nationality, qualification type and subject are in their dictionaries:
// 姓名, 证件号码, 性别, 年, 月, 日 (of the issue date), 出生年月, 民族, 资格种类, 任教学科,
// 证书编号, and 照片 (the photograph, read from bm). In certificate-number order, or by id
// for the designer. Records are read one at a time.
std::unique_ptr<report::DataSet> CertificateData(Database& db, bool byId = false);
// The same certificates as a row set, without the photographs (for a workbook).
RowSet CertificateRows(Database& db);
// How many certificates that data set holds.
int CertificateCount(Database& db);

// Loads a template of the workspace into the report. A file that is not our template gives
// its message through `refused` and leaves the report empty (a missing file: empty, silent).
void LoadTemplate(report::Report& r, const QString& appDir, const QString& name, QString* refused);
// The receipt's variables: the applicant's name and qualification-type name as quoted texts.
void SetReceiptVariables(report::Report& r, const QString& name, const QString& typeName);

// Copies every applicant of the batch holding a certificate number into querytemp; returns
// their number.
int HandOverCertified(Database& db, const QString& batchId);

}  // namespace vd
