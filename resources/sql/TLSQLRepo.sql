-- The named-SQL repository: each section opened by "|Name:" is one statement.
-- Placeholders: "?" parameters, bound when the statement runs; "%d" integers and "%s"
-- fragments built by the program from its own constants, filled by SqlRepoF; "$XFLD$"
-- and "$XFLD2$" further TB_KENNODE columns (", COL" and ", kn.COL"), filled by FillXFld.
-- GUIDs, id values and typed text are always "?" parameters, never formatted in.
-- The first comment of a section names its parameters; the result columns are bound
-- by name and position for every caller.
-- Tree walks end on a parent cycle (a damaged or received docbase): the walks down
-- use UNION, so a node comes once; the walks that carry a level keep the ids seen on
-- the way ("/1/7/") and never step onto one of them again.

|Name:EXIST_ANCHOR
-- ? database GUID. A row when the database is anchored in the tree.
SELECT 1 AS FN_EXIST FROM VW_DATABASE WHERE FG_DBGUID = ? AND FN_HOSTNODEID IS NOT NULL

|Name:NodeHint
-- ? node id. Column order fixed: the hint reads by position.
SELECT n.FC_TITLE AS FC_TITLE,        -- 0
       n.FC_SOURCE AS FC_SOURCE,      -- 1
       n.FC_AUTHOR AS FC_AUTHOR,      -- 2
       n.FD_UPDATION AS FD_UPDATION,  -- 3
       n.FN_DIGEST AS FN_DIGEST,      -- 4
       coalesce(n.FC_USERFIELD0, n.FC_USERFIELD1, n.FC_USERFIELD2, n.FC_USERFIELD3, n.FC_USERFIELD4, n.FC_USERFIELD5, n.FC_USERFIELD6, n.FC_USERFIELD7, n.FC_USERFIELD8, n.FC_USERFIELD9) AS FC_USERFIELD,  -- 5
       (SELECT count(*) FROM VW_NODEATTSMRY a WHERE a.FN_NODEID = n.FN_NODEID) AS FN_ATTCNT,  -- 6
       d.FC_XDATA AS FC_XDATA_D       -- 7
  FROM TB_KENNODE n
  LEFT JOIN TB_BLOB d ON d.FN_BLOBID = n.FN_DIGEST
 WHERE n.FN_NODEID = ?

|Name:NodeAncestor
-- %d node id; $XFLD$, $XFLD2$. The node (level 0) first, then parent (-1) ... root last.
WITH RECURSIVE anc(FN_NODEID, FN_PNODEID, FC_TITLE, FN_NODETYPE, FN_ICONINDEX, FN_LEVEL, FC_SEEN $XFLD$) AS (
  SELECT FN_NODEID, FN_PNODEID, FC_TITLE, FN_ATTRIBX & 255, FN_VISUALX & 255, 0, '/' || FN_NODEID || '/' $XFLD$
    FROM TB_KENNODE WHERE FN_NODEID = %d
  UNION ALL
  SELECT kn.FN_NODEID, kn.FN_PNODEID, kn.FC_TITLE, kn.FN_ATTRIBX & 255, kn.FN_VISUALX & 255, anc.FN_LEVEL - 1,
         anc.FC_SEEN || kn.FN_NODEID || '/' $XFLD2$
    FROM TB_KENNODE kn JOIN anc ON kn.FN_NODEID = anc.FN_PNODEID
   WHERE instr(anc.FC_SEEN, '/' || kn.FN_NODEID || '/') = 0
)
SELECT FN_NODEID, FN_PNODEID, FC_TITLE, FN_NODETYPE, FN_ICONINDEX, FN_LEVEL $XFLD$ FROM anc ORDER BY FN_LEVEL DESC

|Name:SQL_OneNode
-- ? node id. Every column of the node but the user fields.
SELECT FN_NODEID, FN_PNODEID, FC_TITLE, FN_ATTRIBX, FN_VISUALX, FC_AUTHOR, FC_SOURCE,
       FG_ORIGBASE, FD_RELDATE, FD_ENROLLDATE, FC_XDATA, FN_DIGEST, FN_NODEDATA, FC_NODEPW,
       FF_SIBORD, FN_TAG, FN_ALTVER, FD_CREATION, FD_UPDATION
  FROM TB_KENNODE WHERE FN_NODEID = ?

|Name:SQL_UITEXT
-- %d source language id, %d target language id. Runs on the common-resource database.
SELECT m.FN_TMID AS FN_TMID, m.FC_FULLNAME AS FC_FULLNAME, m.FC_REFNAME AS FC_REFNAME,
       m.FC_REMARK AS FC_REMARK, en.FC_TEXT AS FC_ENTEXT, fr.FC_TEXT AS FC_FRTEXT,
       tt.FC_TEXT AS FC_TOTEXT, 0 AS FN_MODIFIED
  FROM TB_TEXTMETA m
  LEFT JOIN TB_TEXTREPO en ON en.FN_TMID = m.FN_TMID AND en.FN_LCID = 1033
  LEFT JOIN TB_TEXTREPO fr ON fr.FN_TMID = m.FN_TMID AND fr.FN_LCID = %d
  LEFT JOIN TB_TEXTREPO tt ON tt.FN_TMID = m.FN_TMID AND tt.FN_LCID = %d
 ORDER BY m.FC_FULLNAME

|Name:SQL_SIMATEXT
-- %d source language, %d target language, %d minimum length, %d maximum length,
-- %d text id to skip. Runs on the common-resource database.
SELECT m.FN_TMID AS FN_TMID, m.FC_FULLNAME AS FC_FULLNAME, m.FC_REMARK AS FC_REMARK,
       en.FC_TEXT AS FC_ENTEXT, fr.FC_TEXT AS FC_FRTEXT, tt.FC_TEXT AS FC_TOTEXT,
       length(fr.FC_TEXT) AS FN_FTLEN, 0.0 AS FF_SIMARATIO
  FROM TB_TEXTMETA m
  LEFT JOIN TB_TEXTREPO en ON en.FN_TMID = m.FN_TMID AND en.FN_LCID = 1033
  LEFT JOIN TB_TEXTREPO fr ON fr.FN_TMID = m.FN_TMID AND fr.FN_LCID = %d
  LEFT JOIN TB_TEXTREPO tt ON tt.FN_TMID = m.FN_TMID AND tt.FN_LCID = %d
 WHERE length(fr.FC_TEXT) BETWEEN %d AND %d AND m.FN_TMID <> %d

|Name:CrcedFile
-- No parameters. Binary-file bodies, then attachments, whose digest is computed.
SELECT f.FN_NODEID AS FN_NODEID, f.FC_TITLE AS FC_TITLE, 0 AS FN_ATTID, '' AS FC_ATTTITLE,
       f.FC_ORIGNAME AS FC_ORIGNAME, f.FN_ORIGSIZE AS FN_ORIGSIZE, f.FN_DD AS FN_DD,
       f.FD_UPDATION AS FD_UPDATION
  FROM VW_ALLFILE f WHERE f.FN_BDT = 1 AND f.FN_DD IS NOT NULL
UNION ALL
SELECT f.FN_NODEID, n.FC_TITLE, f.FN_BLOBID, f.FC_TITLE, f.FC_ORIGNAME, f.FN_ORIGSIZE, f.FN_DD,
       f.FD_UPDATION
  FROM VW_ALLFILE f LEFT JOIN TB_KENNODE n ON n.FN_NODEID = f.FN_NODEID
 WHERE f.FN_BDT = 10 AND f.FN_DD IS NOT NULL

|Name:BasicLabelList
-- %s condition on lbl (" lbl.FN_PRTID = ?" or " lbl.FN_LBLID in (1,2)", ids checked
-- as integers). The format (9-15) is the label's own with FB_SPECFMT, else its group's.
SELECT lbl.FN_LBLID AS FN_LBLID,        -- 0
       lbl.FN_PRTID AS FN_PRTID,        -- 1
       lbl.FC_CAPTION AS FC_CAPTION,    -- 2
       lbl.FC_HINT AS FC_HINT,          -- 3
       lbl.FC_REMARK AS FC_REMARK,      -- 4
       grp.FF_SIBORD AS FF_GRPSIBORD,   -- 5
       lbl.FF_SIBORD AS FF_SIBORD,      -- 6
       lbl.FB_SPECFMT AS FB_SPECFMT,    -- 7
       grp.FB_SPECFMT AS FB_GRPSPECFMT, -- 8
       case when lbl.FB_SPECFMT = 1 then lbl.FN_FRAMECOLOR else grp.FN_FRAMECOLOR end AS FN_FRAMECOLOR,
       case when lbl.FB_SPECFMT = 1 then lbl.FN_BGCOLOR else grp.FN_BGCOLOR end AS FN_BGCOLOR,
       case when lbl.FB_SPECFMT = 1 then lbl.FN_IMAGEINDEX else grp.FN_IMAGEINDEX end AS FN_IMAGEINDEX,
       case when lbl.FB_SPECFMT = 1 then lbl.FN_FONTSIZE else grp.FN_FONTSIZE end AS FN_FONTSIZE,
       case when lbl.FB_SPECFMT = 1 then lbl.FN_FONTCOLOR else grp.FN_FONTCOLOR end AS FN_FONTCOLOR,
       case when lbl.FB_SPECFMT = 1 then lbl.FN_FONTSTYLE else grp.FN_FONTSTYLE end AS FN_FONTSTYLE,
       case when lbl.FB_SPECFMT = 1 then lbl.FB_HASSHADOW else grp.FB_HASSHADOW end AS FB_HASSHADOW
  FROM TB_KENLABEL lbl
  LEFT JOIN TB_KENLABEL grp ON grp.FN_LBLID = lbl.FN_PRTID
 WHERE lbl.FN_TYPE = 35 AND %s
 ORDER BY grp.FF_SIBORD, lbl.FF_SIBORD

|Name:GroupInfoSQL
-- %s where-clause ("where FN_LBLID=?", "where FN_TYPE=36", ...).
SELECT FN_LBLID, FB_SINGLESEL, FC_CAPTION, FC_HINT, FC_REMARK, FF_SIBORD, FB_SPECFMT,
       FN_FRAMECOLOR, FN_BGCOLOR, FN_IMAGEINDEX, FN_FONTSIZE, FN_FONTCOLOR, FN_FONTSTYLE, FB_HASSHADOW
  FROM TB_KENLABEL
 %s
 ORDER BY FF_SIBORD, FC_CAPTION

|Name:ChangeLabelGroup
-- %d new group id, %d new group id, %d label id.
UPDATE TB_KENLABEL
   SET FN_PRTID = %d,
       FF_SIBORD = coalesce((SELECT max(FF_SIBORD) + 100 FROM TB_KENLABEL WHERE FN_PRTID = %d), 0)
 WHERE FN_LBLID = %d

|Name:SmpAddLabel
-- ? parent id, ? type, ? caption, ? parent id.
INSERT INTO TB_KENLABEL (FN_PRTID, FN_TYPE, FC_CAPTION, FF_SIBORD, FB_SPECFMT)
VALUES (?, ?, ?, coalesce((SELECT max(FF_SIBORD) + 100 FROM TB_KENLABEL WHERE FN_PRTID = ?), 0), 0)

|Name:ExtHashOfGroup
-- ? group key (FC_EXT of the group row, such as "<msw>").
SELECT c.FN_EXTHASH AS FN_EXTHASH, c.FC_EXT AS FC_EXT
  FROM TB_FILETYPE c JOIN TB_FILETYPE g ON c.FN_PRTID = g.FN_TYPEID
 WHERE g.FC_EXT = ?
 ORDER BY c.FN_EXTHASH

|Name:IMP_SelectSQL
-- %s column name (a TB_KENNODE column chosen by the program), ? value.
SELECT n.FN_NODEID AS FN_NODEID, n.FN_PNODEID AS FN_PNODEID, n.FC_TITLE AS FC_TITLE,
       n.FN_ATTRIBX & 255 AS FN_NODETYPE, n.FN_VISUALX & 255 AS FN_ICONINDEX,
       n.FF_SIBORD AS FF_SIBORD, n.FC_XDATA AS FC_XDATA, b.FN_BLOBID AS FN_BLOBID,
       b.FC_XDATA AS FC_BXDATA
  FROM TB_KENNODE n LEFT JOIN TB_BLOB b ON b.FN_BLOBID = n.FN_NODEDATA
 WHERE n.%s = ?
 ORDER BY n.FF_SIBORD

|Name:IMP_UpdateSQL
-- ? title, ? type, ? icon, ? sibling order, ? extra data, ? node id. The upper bits of the
-- two words stay; a node without a visual word takes the icon alone.
UPDATE TB_KENNODE
   SET FC_TITLE = ?,
       FN_ATTRIBX = ((FN_ATTRIBX >> 8) << 8) | ?,
       FN_VISUALX = ((coalesce(FN_VISUALX, 0) >> 8) << 8) | ?,
       FF_SIBORD = ?,
       FC_XDATA = ?
 WHERE FN_NODEID = ?

|Name:IMP_InsertSQL
-- ? parent, ? title, ? attribute word, ? visual word, ? sibling order, ? extra data.
INSERT INTO TB_KENNODE (FN_PNODEID, FC_TITLE, FN_ATTRIBX, FN_VISUALX, FF_SIBORD, FC_XDATA)
VALUES (?, ?, ?, ?, ?, ?)

|Name:SUBTREE_BY_ID
-- %s column, %d value, %s further condition; $XFLD$, $XFLD2$.
WITH RECURSIVE sub(FN_NODEID, FN_PNODEID, FC_TITLE, FN_NODETYPE, FN_ICONINDEX, FC_XDATA $XFLD$) AS (
  SELECT FN_NODEID, FN_PNODEID, FC_TITLE, FN_ATTRIBX & 255, FN_VISUALX & 255, FC_XDATA $XFLD$
    FROM TB_KENNODE WHERE %s = %d %s
  UNION
  SELECT kn.FN_NODEID, kn.FN_PNODEID, kn.FC_TITLE, kn.FN_ATTRIBX & 255, kn.FN_VISUALX & 255, kn.FC_XDATA $XFLD2$
    FROM TB_KENNODE kn JOIN sub ON kn.FN_PNODEID = sub.FN_NODEID
)
SELECT * FROM sub

|Name:SQL_PDS_ATT
-- %s column, %d value, %s further condition. FN_BLOBCNT: 1 when the node has attachments.
WITH RECURSIVE sub(FN_NODEID, FN_PNODEID, FC_TITLE, FN_NODETYPE, FN_ICONINDEX, FC_XDATA) AS (
  SELECT FN_NODEID, FN_PNODEID, FC_TITLE, FN_ATTRIBX & 255, FN_VISUALX & 255, FC_XDATA
    FROM TB_KENNODE WHERE %s = %d %s
  UNION
  SELECT kn.FN_NODEID, kn.FN_PNODEID, kn.FC_TITLE, kn.FN_ATTRIBX & 255, kn.FN_VISUALX & 255, kn.FC_XDATA
    FROM TB_KENNODE kn JOIN sub ON kn.FN_PNODEID = sub.FN_NODEID
)
SELECT sub.*,
       CASE WHEN EXISTS (SELECT 1 FROM TB_BLOB b
                          WHERE b.FN_BDT = 10 AND b.FC_OWNER = 'TB_KENNODE.' || sub.FN_NODEID)
            THEN 1 ELSE 0 END AS FN_BLOBCNT
  FROM sub

|Name:SQL_PDS_CUD
-- No parameters. Every node reachable from the roots but the recycle bin, with its dates.
WITH RECURSIVE sub(FN_NODEID) AS (
  SELECT FN_NODEID FROM TB_KENNODE WHERE FN_PNODEID = 0 AND FN_NODEID <> -95
  UNION
  SELECT kn.FN_NODEID FROM TB_KENNODE kn JOIN sub ON kn.FN_PNODEID = sub.FN_NODEID
)
SELECT cu.FN_NODEID AS FN_NODEID, cu.FN_PNODEID AS FN_PNODEID, cu.FC_TITLE AS FC_TITLE,
       cu.FN_NODETYPE AS FN_NODETYPE, cu.FN_ICONINDEX AS FN_ICONINDEX, cu.FC_XDATA AS FC_XDATA,
       cu.FD_CREATION AS FD_CREATION, cu.FD_UPDATION AS FD_UPDATION,
       cu.FD_UPDATION_BD AS FD_UPDATION_BD, cu.FD_UPDATION_DG AS FD_UPDATION_DG
  FROM sub JOIN VW_KENNODE_CU cu ON cu.FN_NODEID = sub.FN_NODEID

|Name:NODE_WITH_FILE
-- %s column, %d value, %s further condition. Subtree nodes with a stored file.
WITH RECURSIVE sub(FN_NODEID, FN_PNODEID, FC_TITLE, FN_NODETYPE, FN_ICONINDEX, FC_XDATA) AS (
  SELECT FN_NODEID, FN_PNODEID, FC_TITLE, FN_ATTRIBX & 255, FN_VISUALX & 255, FC_XDATA
    FROM TB_KENNODE WHERE %s = %d %s
  UNION
  SELECT kn.FN_NODEID, kn.FN_PNODEID, kn.FC_TITLE, kn.FN_ATTRIBX & 255, kn.FN_VISUALX & 255, kn.FC_XDATA
    FROM TB_KENNODE kn JOIN sub ON kn.FN_PNODEID = sub.FN_NODEID
)
SELECT * FROM sub WHERE sub.FN_NODEID IN (SELECT FN_NODEID FROM VW_ALLFILE)

|Name:SQL_NodeFiles
-- ? node id. The files stored in a node: its binary-file body (FN_BDT 1) and attachments.
select FN_NODEID,FC_TITLE, FN_ORIGSIZE,FC_ORIGNAME, FN_BDT from VW_ALLFILE  where FN_NODEID=?

|Name:SQL_PDS_CMNT
-- ? owner database GUID, ? owner row id. The times of a node's comment and its postil.
select FN_CMNTID,  FD_UPDATION, FD_UPDATION_PT  from VW_COMMENT  where FG_DBGUID=? and FN_ROWID=?

|Name:SQL_UFCFG
-- No parameters. The user-field configuration of a docbase in display order.
select FN_UFCID,FC_FLDNAME,FN_DATATYPE,FC_TITLE,FF_SIBORD  from TB_UFCFG  order by FF_SIBORD,FN_UFCID

|Name:SQL_FibList
-- ? machine GUID, %s further condition. The first four columns feed the node record.
SELECT FN_NODEID, FC_TITLE, FN_ATTRIBX, FN_VISUALX, FN_PNODEID, FC_SOURCE, FG_ORIGBASE,
       FN_NODEDATA, FC_USERFIELD0, FD_ENROLLDATE
  FROM TB_KENNODE
 WHERE FN_PNODEID = -92 AND FC_SOURCE = ? %s
 ORDER BY FC_TITLE

|Name:SQL_DBList
-- %d computer id. The docbases, then this computer's file-information bases.
SELECT FN_DBID, FG_DBGUID, FC_DBNAME, FN_DBTYPE, FN_HOSTNODEID
  FROM VW_DATABASE
 WHERE FN_COMPID IS NULL OR FN_COMPID = %d
 ORDER BY FN_DBTYPE, FN_DBID

|Name:SQL_Comment
-- ? owner database GUID, ? owner row id.
SELECT FN_CMNTID, FC_LABEL, FN_LABELVER, FN_POSTIL, FC_XDATA_PT, FN_POSTILVER
  FROM VW_COMMENT
 WHERE FG_DBGUID = ? AND FN_ROWID = ?

|Name:SQL_FibCmntList
-- ? file-information-base GUID. '{7AAEA57E-3497-413D-868A-B4CE663467D7}' is DBID_CmntPath.
SELECT r.FN_REFNO AS FN_REFNO, r.FN_PATHID AS FN_PATHID
  FROM TB_COMMENT c
  JOIN TB_CMNTPATH p ON p.FN_PATHID = c.FN_ROWID
  JOIN TB_PATHREFNO r ON r.FN_PATHID = p.FN_PATHID
 WHERE c.FG_DBGUID = '{7AAEA57E-3497-413D-868A-B4CE663467D7}' AND r.FG_DBID = ?
 ORDER BY r.FN_REFNO

|Name:SQL_PathRefNo
-- %d computer id, %d computer id, %s condition. Every commented path with its comment
-- and its file entry on this computer.
SELECT p.FN_PATHID AS FN_PATHID, p.FC_PATH AS FC_PATH, p.FC_DRVLET AS FC_DRVLET,
       p.FN_NODETYPE AS FN_NODETYPE, d.FG_DBGUID AS FG_DBGUID, c.FN_CMNTID AS FN_CMNTID,
       c.FC_NAME AS FC_NAME, c.FC_LABEL AS FC_LABEL, c.FN_POSTIL AS FN_POSTIL,
       c.FC_XDATA_PT AS FC_XDATA_PT, pr.FN_PRNID AS FN_PRNID, pr.FG_DBID AS FG_DBID,
       pr.FN_REFNO AS FN_REFNO, pr.FC_DRVLET_DB AS FC_DRVLET_DB
  FROM TB_CMNTPATH p
  LEFT JOIN VW_COMMENT c ON c.FG_DBGUID = '{7AAEA57E-3497-413D-868A-B4CE663467D7}' AND c.FN_ROWID = p.FN_PATHID
  LEFT JOIN VW_DATABASE d ON d.FN_COMPID = %d AND d.FC_DRVLET = p.FC_DRVLET
  LEFT JOIN (SELECT r.FN_PRNID AS FN_PRNID, r.FN_PATHID AS FN_PATHID, r.FG_DBID AS FG_DBID,
                    r.FN_REFNO AS FN_REFNO, rd.FC_DRVLET AS FC_DRVLET_DB
               FROM TB_PATHREFNO r
               JOIN VW_DATABASE rd ON rd.FG_DBGUID = r.FG_DBID AND rd.FN_COMPID = %d) pr
         ON pr.FN_PATHID = p.FN_PATHID
 %s

|Name:SQL_FileEntry2CmntPath
-- ? base GUID, %d reference number.
SELECT r.FN_PRNID AS FN_PRNID, r.FN_PATHID AS FN_PATHID_FK, p.FN_PATHID AS FN_PATHID,
       p.FC_PATH AS FC_PATH, p.FC_DRVLET AS FC_DRVLET, p.FN_NODETYPE AS FN_NODETYPE,
       p.FG_INITDBID AS FG_INITDBID
  FROM TB_PATHREFNO r LEFT JOIN TB_CMNTPATH p ON p.FN_PATHID = r.FN_PATHID
 WHERE r.FG_DBID = ? AND r.FN_REFNO = %d

|Name:SQL_CmntPath2HostUri
-- %d path id, %d computer id.
SELECT r.FG_DBID AS FG_DBID, r.FN_REFNO AS FN_REFNO, p.FC_PATH AS FC_PATH,
       p.FN_NODETYPE AS FN_NODETYPE, d.FC_DRVLET AS FC_DRVLET
  FROM (SELECT * FROM TB_CMNTPATH WHERE FN_PATHID = %d) p
  JOIN TB_PATHREFNO r ON r.FN_PATHID = p.FN_PATHID
  JOIN VW_DATABASE d ON d.FG_DBGUID = r.FG_DBID AND d.FN_COMPID = %d

|Name:SQL_DbidByDbid
-- %d computer id; ? drive letter, ? volume serial number, ? base GUID.
SELECT FC_DRVLET, FN_VOLSN, FG_DBGUID
  FROM VW_DATABASE
 WHERE FN_COMPID = %d AND (FC_DRVLET = ? OR FN_VOLSN = ? OR FG_DBGUID = ?)

|Name:SQL_FixNodeOwnerInfo
-- No parameters. Comments whose owner is not a commented path.
SELECT FN_CMNTID, FG_DBGUID, FN_ROWID, FC_NAME, FN_TYPE
  FROM TB_COMMENT WHERE FG_DBGUID <> '{7AAEA57E-3497-413D-868A-B4CE663467D7}'

|Name:SQL_ExtFileGarbage
-- No parameters. FN_SAVEMODE is null when the blob is gone.
SELECT g.FC_ROWID AS FG_BLOBGID, b.FN_SAVEMODE AS FN_SAVEMODE
  FROM TB_GARBAGE g LEFT JOIN TB_BLOB b ON b.FG_BLOBGID = g.FC_ROWID
 WHERE g.FC_GBGTYPE = 'EXT_FILE'

|Name:SQL_FibGarbage
-- ? machine GUID, %s condition (" AND FD_ENROLLDATE IS NULL" for the invalid ones).
SELECT 'FIB_' || FC_SOURCE || '_' || FN_NODEDATA AS FC_BASENAME
  FROM TB_KENNODE
 WHERE FN_PNODEID = -92 AND FC_SOURCE = ? %s

|Name:SQL_CmntGarbage
-- ? database GUID.
SELECT FN_ROWID FROM TB_GARBAGE WHERE FG_DBGUID = ? AND FC_GBGTYPE = 'CMNT_TEXT'

|Name:SQL_PKGTREE
-- ? database GUID. Packages as a tree: parent = the alteration version it starts from.
SELECT FN_PKGID, FG_PKGGUID, FG_DBGUID, FC_NAME, FC_NAME2, FN_PKGTYPE,
       coalesce(FN_FROMAV, 0) AS FN_PRTNODEID, FN_TOAV AS FN_NODEID, FN_FROMVER, FN_TOVER,
       FG_VERGUID, FC_VERNAME, FN_BUILDNUM, FD_PACKDATE, FC_PKGFILE, FN_PKGSIZE
  FROM TB_PACKLOG
 WHERE FG_DBGUID = ? AND FN_PKGTYPE IN (7, 8)
 ORDER BY FN_PKGID

|Name:SQL_BaseVer
-- ? database GUID. The newest full package.
SELECT FN_TOVER, FN_TOAV, FC_PKGFILE
  FROM TB_PACKLOG
 WHERE FG_DBGUID = ? AND FN_PKGTYPE = 7
 ORDER BY FN_TOAV DESC, FN_PKGID DESC
 LIMIT 1

|Name:SUBTREE_CNT
-- %d node id. The subtree's node count, the node included.
WITH RECURSIVE sub(FN_NODEID) AS (
  SELECT FN_NODEID FROM TB_KENNODE WHERE FN_NODEID = %d
  UNION
  SELECT kn.FN_NODEID FROM TB_KENNODE kn JOIN sub ON kn.FN_PNODEID = sub.FN_NODEID
)
SELECT count(*) AS FN_CNT FROM sub

|Name:NODETYPE_CNT
-- No parameters. Nodes per type reachable from the roots, the recycle bin excluded.
WITH RECURSIVE sub(FN_NODEID, FN_NODETYPE) AS (
  SELECT FN_NODEID, FN_ATTRIBX & 255 FROM TB_KENNODE WHERE FN_PNODEID = 0 AND FN_NODEID <> -95
  UNION
  SELECT kn.FN_NODEID, kn.FN_ATTRIBX & 255 FROM TB_KENNODE kn JOIN sub ON kn.FN_PNODEID = sub.FN_NODEID
)
SELECT FN_NODETYPE, count(*) AS FN_CNT FROM sub GROUP BY FN_NODETYPE ORDER BY FN_NODETYPE

|Name:ADJ_SAVEMODE
-- %d size limit. Inline blobs packed above the limit, then every external blob.
SELECT FN_BLOBID, FG_BLOBGID, FN_PKGMODE, FN_PKGSIZE, FN_SAVEMODE, FN_DD, FL_DATA
  FROM TB_BLOB WHERE FN_SAVEMODE = 1 AND FN_PKGSIZE > %d
UNION
SELECT FN_BLOBID, FG_BLOBGID, FN_PKGMODE, FN_PKGSIZE, FN_SAVEMODE, FN_DD, FL_DATA
  FROM TB_BLOB WHERE FN_SAVEMODE = 2

|Name:PKG_CHAIN
-- ?1 database GUID (bound once, used twice), %d full-package type, %d alteration
-- version, %d incremental-package type, %d alteration version.
SELECT FN_PKGID, FG_PKGGUID
  FROM TB_PACKLOG
 WHERE (FG_DBGUID = ?1 AND FN_PKGTYPE = %d AND FN_TOAV = %d)
    OR (FG_DBGUID = ?1 AND FN_PKGTYPE = %d AND FN_FROMAV = %d)
 ORDER BY FN_PKGID

|Name:ExpNodeList
-- %s start condition on TB_KENNODE. Depth-first, siblings in order, each node with the
-- newest version of its fields, digest, attachments and body.
WITH RECURSIVE sub(FN_NODEID, FN_PNODEID, FC_TITLE, FN_ALTVER, FN_DIGEST, FN_NODEDATA, FN_LEVEL, FF_SIBORD, FC_SEEN) AS (
  SELECT FN_NODEID, FN_PNODEID, FC_TITLE, FN_ALTVER, FN_DIGEST, FN_NODEDATA, 0, FF_SIBORD, '/' || FN_NODEID || '/'
    FROM TB_KENNODE WHERE %s
  UNION ALL
  SELECT kn.FN_NODEID, kn.FN_PNODEID, kn.FC_TITLE, kn.FN_ALTVER, kn.FN_DIGEST, kn.FN_NODEDATA,
         sub.FN_LEVEL + 1, kn.FF_SIBORD, sub.FC_SEEN || kn.FN_NODEID || '/'
    FROM TB_KENNODE kn JOIN sub ON kn.FN_PNODEID = sub.FN_NODEID
   WHERE instr(sub.FC_SEEN, '/' || kn.FN_NODEID || '/') = 0
   ORDER BY 7 DESC, 8
)
SELECT sub.FN_NODEID AS FN_NODEID, sub.FN_PNODEID AS FN_PNODEID,
       max(coalesce(sub.FN_ALTVER, 0),
           coalesce((SELECT d.FN_ALTVER FROM TB_BLOB d WHERE d.FN_BLOBID = sub.FN_DIGEST), 0),
           coalesce((SELECT max(a.FN_ALTVER) FROM TB_BLOB a
                      WHERE a.FN_BDT = 10 AND a.FN_INT1 = sub.FN_NODEID), 0),
           coalesce((SELECT b.FN_ALTVER FROM TB_BLOB b WHERE b.FN_BLOBID = sub.FN_NODEDATA), 0))
         AS FN_MAXALTVER,
       sub.FC_TITLE AS FC_TITLE
  FROM sub

|Name:sql_itm_with_group
-- No parameters. Quick-access groups with their items.
SELECT g.FN_QAIID AS FN_GRPITEMID, g.FC_NAME AS FC_GRPNAME, i.FN_QAIID AS FN_ITEMID,
       i.FC_NAME AS FC_ITMNAME, i.FG_REFDBGUID AS FG_REFDBGUID, i.FN_REFNODEID AS FN_REFNODEID
  FROM TB_QAITEM g JOIN TB_QAITEM i ON i.FN_QAGID = g.FN_QAIID
 WHERE g.FN_QAGID = 0
 ORDER BY g.FF_SIBORD, g.FN_QAIID, i.FF_SIBORD, i.FN_QAIID

|Name:SQL_ANCH
-- No parameters. The kenbase anchors of the notebase.
SELECT FN_NODEID, FC_TITLE FROM TB_KENNODE WHERE (FN_ATTRIBX & 255) = 23
