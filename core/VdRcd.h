// One applicant on its way from the entry window to validation and saving.
#pragma once

#include <QString>

namespace vd {

struct VdRcd {
  QString id, pcid, bmh, xm, sfzh, zjlx, gzdw, hj, zgzl, zylb, xb, mz, zzmm, csrq, csd, byxx, sxzy, zgxw, zgxl, cszy,
      jszw, rjxk, txdz, yb, lxdh, mobile, dah, dzyx, tbsj, user, bmd, sxbx, syqk, shgd, xzcf, fzjl, qtsm, jddwname,
      jddwadd, jddwtel, jddwZip, sxpdjd, stzkjd, xxkcjd, pthjd, ms, mszz, sj, sjzz, wyhyj, zr, wyhyjDate, gxyj, remark,
      lrsj, flag;
  bool sxpdjdPassed = false, stzkjdPassed = false, xxkcjdPassed = false, pthjdPassed = false, msPassed = false,
       sjPassed = false, wyhyjPassed = false, jgyj = false;
  QString cjdw;  // collection unit
};

}  // namespace vd
