-- The rows every new docbase starts with. Runs after docbase.sql on the new template, with
-- the triggers in place, so every tracked row gets its alteration version here; the log
-- itself is emptied at the end and the version sequence set to 10000, so the first change
-- in a new docbase gets 10001.

-- System nodes, all top-level. A new notebase replaces the four titles with UI texts; the
-- large orders keep them after the user's own top-level nodes.
INSERT INTO TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE, FN_ATTRIBX, FN_VISUALX, FC_AUTHOR,
                        FN_NODEDATA, FF_SIBORD)
VALUES (-95, 0, 'Recycle Bin', 25, 27, NULL, NULL, 999999900),
       (-92, 0, 'This Computer Files', 18, 76, NULL, NULL, 999999850),
       (-90, 0, 'Temporary Room', 24, 28, NULL, NULL, 999999800),
       (-1, 0, 'Welcome', 1, 1, 'Zorvik', 1, 1);

-- The welcome document's body: the rich-text container made from resources/welcome at
-- build time, handed in by the template generator as tl_welcome_body() and, LZMA-packed
-- in the blob store's stream form, as tl_welcome_packed(). Stored packed (FN_PKGMODE 1,
-- unmasked: user_version is 0) with its original and packed sizes.
INSERT INTO TB_BLOB (FN_BLOBID, FG_BLOBGID, FN_ORIGSIZE, FC_ORIGNAME, FN_PKGMODE, FN_PKGSIZE,
                     FN_SAVEMODE, FC_OWNER, FN_BDT, FL_DATA)
VALUES (1, '{3C5E8F0A-91D2-4B7E-A6F4-2D8B1C0E7A53}', length(tl_welcome_body()), 'Welcome.rvf', 1,
        length(tl_welcome_packed()), 1, 'TB_KENNODE.-1.FN_NODEDATA', 1, tl_welcome_packed());

INSERT INTO TB_KENLABEL (FN_LBLID, FN_PRTID, FN_TYPE, FB_SINGLESEL, FC_CAPTION, FF_SIBORD)
VALUES (-1, 0, 36, 0, 'UnGrouped', 999999999);

INSERT INTO TB_QAITEM (FN_QAIID, FN_QAGID, FC_NAME, FF_SIBORD)
VALUES (-1, 0, 'UnGrouped', 999999999);

-- The user-field configuration. TB_UFCFG has no insert trigger, yet a row without a
-- version is never tracked on update: draw each row's version from the log by hand.
INSERT INTO TB_ALTVER (FC_OWNER, FC_REMARK)
SELECT 'TB_UFCFG.' || column1, 'I'
  FROM (VALUES (1), (2), (3), (4), (5), (6), (7), (8), (9), (10));
INSERT INTO TB_UFCFG (FN_UFCID, FC_FLDNAME, FN_DATATYPE, FC_TITLE, FC_VL, FF_SIBORD, FN_ALTVER)
SELECT u.id, 'FC_USERFIELD' || (u.id - 1), u.dt, u.title, u.vl, (u.id - 1) * 100,
       (SELECT a.FN_ALTVER FROM TB_ALTVER a WHERE a.FC_OWNER = 'TB_UFCFG.' || u.id)
  FROM (SELECT column1 AS id, column2 AS dt, column3 AS title, column4 AS vl
          FROM (VALUES (1, 21, 'Knowledge Type', 'Know—what;Know—why;Know—how;Know—who'),
                       (2, 21, 'KenNode Granularity', 'Book;Article;Chapter;Fragment'),
                       (3, 21, 'Task State', 'TODO;DOING;FINISHED;CANCELED'),
                       (4, 3, NULL, NULL), (5, 3, NULL, NULL), (6, 3, NULL, NULL),
                       (7, 3, NULL, NULL), (8, 3, NULL, NULL), (9, 3, NULL, NULL),
                       (10, 3, NULL, NULL))) u;

-- Settings. Negative ids are system rows (never tracked), positive ids user settings.
-- The post-exit commands are shell scripts looked for in the "ExitCmd" folder; the open
-- commands are programs started with an argument list, "%1" the file and "%2" its folder.
INSERT INTO TB_SYSCONF (FN_CFGITMID, FC_NAME, FC_VALUE)
VALUES (-22, 'SV.KBT', '20220202'),
       (-20, 'SYS.RelAltVer', '1020'),
       (-19, 'SYS.RelPkgID', NULL),
       (-7, 'SYS.DBSV', '20220202'),
       (-4, 'SYS.Enc', NULL),
       (1, 'USR.CurTrans', '1033'),
       (2, 'USR.TempDir', NULL),
       (3, 'USR.UpgradeBakDir', NULL),
       (5, 'USR.Test', '256'),
       (9, 'USR.AutoSaveInterval', '60'),
       (10, 'USR.BackupDir', NULL),
       (13, 'USR.LastBackupDate', NULL),
       (15, 'USR.UserDataDir', NULL),
       (20, 'USR.BgImgPos', '1'),
       (21, 'USR.BgColor', '16777215'),
       (25, 'USR.PostExitCmds', 'Copy Docbase=CopyDocbase.sh' || char(10) || 'Sample Script=Sample.sh'),
       (28, 'USR.FileOpenCmds', 'File Manager=xdg-open %2' || char(10)
                                || 'Text Editor=gedit %1' || char(10)
                                || 'Plain Text Editor=mousepad %1' || char(10)
                                || 'Image Editor=gimp %1'),
       (35, 'USR.AutoPreview', NULL),
       (38, 'USR.PrvwAsText', 'csv;tsv'),
       (40, 'USR.MaxRstCnt', '1000'),
       (42, 'USR.CatchDelay', '0'),
       (45, 'USR.CatchCursor', '0'),
       (48, 'USR.CatchTo', '0'),
       (52, 'USR.CatchAutoMin', '1');

-- File-type groups and their extensions.
INSERT INTO TB_FILETYPE (FN_TYPEID, FN_PRTID, FC_EXT, FC_CNCAP, FC_ENCAP, FN_IMPSTYLE,
                         FN_ISSOLID, FF_SIBORD)
VALUES (1, 0, '<msw>', '微软Word文档', 'MS Word doc', 0, 0, 100),
       (2, 0, '<msx>', '微软Excel文档', 'MS Excel doc', 0, 0, 200),
       (3, 0, '<msp>', '微软PowerPoint文档', 'MS Power Point doc', 0, 0, 300),
       (4, 0, '<odf>', '开放文档', 'Open office doc', 0, 0, 400),
       (5, 0, '<wps>', 'WPS文档', 'WPS doc', 0, 0, 500),
       (6, 0, '<web>', '网页文档', 'Web doc', 0, 0, 600),
       (100, 0, '<oed>', '其他常用电子文档', 'Other often used eDoc', 0, 0, 700),
       (101, 0, '<psc>', '程序源代码', 'Program Source code', 0, 0, 800),
       (102, 0, '<exe>', '可执行代码', 'Executable code', 0, 0, 900),
       (103, 0, '<zip>', '压缩文档', 'Compressed archive', 0, 0, 1000),
       (104, 0, '<img>', '图片/图像文件', 'Picture/Image file', 0, 0, 1100),
       (105, 0, '<aud>', '音频文件', 'Audio file', 0, 0, 1200),
       (106, 0, '<vid>', '视频文件', 'Video file', 0, 0, 1300),
       (10000, 0, '<ung>', '未分组文件', 'Ungrouped file', 0, 0, 1400);

-- Extensions are numbered from 10001 in the order listed. FN_EXTHASH: starting from 0, for
-- each byte of the extension's UTF-16LE form the value becomes value * 31 + byte, kept to
-- its low 16 bits ("c" gives 3069, "rvf" 9970).
WITH RECURSIVE
  grp(gid, list) AS (VALUES
    (1, 'doc docx docm dot dotx dotm'),
    (2, 'xls xlsx xlsm xlsb xlam xltx xltm xla xlt xlm xlw'),
    (3, 'ppt pptx pptm ppsx pps ppsm potx pot potm ppam'),
    (4, 'odt ods odp odg odf'),
    (5, 'wps wpt dps dpt wpp et ett'),
    (6, 'mht htm html mhtml xml'),
    (100, 'rvf rtf txt pdf chm hlp csv tsv wri wpd vsd'),
    (101, 'c cpp h hpp pas dfm java mf pl js bas asp php3 php phtml ini cfg bat vbs cxx hxx cmd'),
    (102, 'exe dll obj dcu bpl msi'),
    (103, 'zip z bzip rar 7z arj tar lha taz tbz uue wim 7-zip ace bz2 bzip2 cab cpio deb gz '
          || 'gzip iso jar lzh rpm split swm tbz2 tgz zipx img isz alz tpz bz xz txz zpi xar '
          || 'dmg hfs lzma lzma86'),
    (104, 'bmp tiff gif png ico cur dcx dib emf icl icn jif jpeg pbm pct pcx pgm pic pict psd '
          || 'psp rle tga tif wmf xif jpg'),
    (105, 'aif aifc aiff asx au cda dvr-ms mid midi mp2 mp3 mpa rmi snd wav wax wma wmd wmx '
          || 'wmz wpl wvx aac ac3 dts fla flac it m1a m2a m3u m4a mka mod ogg ra spc umx voc xm'),
    (106, 'ani asf avi dvd mlv mp2v mpe mpeg mpg mpv2 wm wmv mp4 3g2 3gp 3gp2 3gpp amr bdmv bik '
          || 'd2v dat divx drc dsa dsm dss dsv flc fli flic flv ifo ivf m1v m2ts m2v m4b m4p m4v '
          || 'mkv mov ogm pss pva qt ram ratdvd rm rmm rmvb roq smk swf tp tpr ts vob vp6 wmp')),
  split(gid, pos, ext, rest) AS (
    SELECT gid, 0, NULL, list || ' ' FROM grp
    UNION ALL
    SELECT gid, pos + 1, substr(rest, 1, instr(rest, ' ') - 1), substr(rest, instr(rest, ' ') + 1)
      FROM split WHERE rest <> ''),
  ext(gid, pos, ext) AS (SELECT gid, pos, ext FROM split WHERE pos > 0),
  hash(ext, i, h) AS (
    SELECT ext, 1, 0 FROM ext
    UNION ALL
    SELECT ext, i + 1,
           ((((h * 31 + (unicode(substr(ext, i, 1)) & 255)) & 65535) * 31
             + (unicode(substr(ext, i, 1)) >> 8)) & 65535)
      FROM hash WHERE i <= length(ext))
INSERT INTO TB_FILETYPE (FN_TYPEID, FN_PRTID, FC_EXT, FC_CNCAP, FC_ENCAP, FN_IMPSTYLE,
                         FN_ISSOLID, FN_EXTHASH, FF_SIBORD)
SELECT 10000 + row_number() OVER (ORDER BY e.gid, e.pos),
       e.gid, e.ext, upper(e.ext) || ' 文件', upper(e.ext) || ' File',
       CASE
         WHEN e.ext IN ('rvf', 'rtf', 'txt', 'ini', 'cfg', 'bat', 'vbs', 'wri', 'cmd') THEN 1
         WHEN e.ext IN ('mht', 'htm', 'html', 'mhtml', 'xml') THEN 2
         WHEN e.ext IN ('bmp', 'gif', 'png', 'ico', 'emf', 'jif', 'jpeg', 'wmf', 'jpg') THEN 3
         WHEN e.ext IN ('c', 'cpp', 'h', 'hpp', 'pas', 'dfm', 'java', 'mf', 'pl', 'js', 'bas',
                        'asp', 'php3', 'php', 'phtml', 'doc', 'xls', 'ppt', 'pdf', 'chm', 'hlp',
                        'docx', 'xlsx', 'pptx', 'docm', 'dot', 'dotx', 'dotm', 'xlsm', 'xlsb',
                        'xlam', 'xltx', 'xltm', 'xla', 'xlt', 'xlm', 'xlw', 'pptm', 'ppsx',
                        'pps', 'ppsm', 'potx', 'pot', 'potm', 'odt', 'ods', 'odp', 'odg', 'odf',
                        'wps', 'wpt', 'dps', 'dpt', 'wpp', 'et', 'ett', 'csv', 'tsv', 'cxx',
                        'hxx', 'ppam', 'wpd', 'vsd') THEN 10
         ELSE 0
       END,
       CASE
         WHEN e.ext IN ('rvf', 'mht', 'rtf', 'txt', 'c', 'cpp', 'h', 'hpp', 'pas', 'dfm', 'java',
                        'mf', 'pl', 'js', 'bas', 'asp', 'php3', 'php', 'phtml', 'htm', 'html',
                        'ini', 'cfg', 'bat', 'vbs', 'bmp', 'ico', 'cur', 'doc', 'xls', 'ppt',
                        'dcx', 'dib', 'emf', 'psd', 'psp', 'wmf', 'pdf', 'mhtml', 'cxx', 'hxx',
                        'xml', 'wri', 'wpd', 'vsd', 'cmd') THEN 0
         ELSE 1
       END,
       (SELECT h.h FROM hash h WHERE h.ext = e.ext AND h.i = length(e.ext) + 1),
       0
  FROM ext e;

-- The change log of the rows above is not kept. The sequences start at fixed values that
-- packages and kenbases made from this template rely on.
DELETE FROM TB_ALTVER;
DELETE FROM sqlite_sequence;
INSERT INTO sqlite_sequence (name, seq)
VALUES ('TB_ALTVER', 10000), ('TB_SYSCONF', 52), ('TB_UFCFG', 1059), ('TB_BLOB', 5),
       ('TB_FILETYPE', 10281), ('TB_GARBAGE', 0), ('TB_KENLABEL', 0), ('TB_PACKLOG', 0),
       ('TB_DBSMRY', 0), ('TB_TEMP', 0), ('TB_KENNODE', 0), ('TB_QAITEM', 0);
