-- The upgrade SQL: the fragments the upgrade steps run, each section opened by "|Name:"
-- one script of one or more statements. A name is "V", the program version that brought
-- the change without its point, "." and a subject.
--
-- Every object a fragment creates is written exactly as resources/schema/docbase.sql
-- defines it, so that an upgraded docbase holds the same definitions as a new one (a
-- test compares sqlite_master). Comment lines are dropped when the file is loaded, so
-- none may stand inside a definition.

|Name:V1020.TB_KENNODE
-- Notebases and kenbases: dead file-information-base rows (no title) go; the extra-data
-- index becomes partial; the garbage rows of deleted file-information bases go; the
-- node deletion trigger no longer takes a blob named by a volume serial number.
DELETE FROM TB_KENNODE WHERE FN_PNODEID = -92 AND FC_TITLE IS NULL;
DROP INDEX IF EXISTS IX_KENNODE_XDATA;
CREATE INDEX IX_KENNODE_XDATA ON TB_KENNODE (FC_XDATA) WHERE FC_XDATA > '';
DELETE FROM TB_GARBAGE WHERE FC_GBGTYPE = 'DEL_FIB';
DROP TRIGGER IF EXISTS TR_KENNODE_DEL;
CREATE TRIGGER TR_KENNODE_DEL AFTER DELETE ON TB_KENNODE FOR EACH ROW
BEGIN
  INSERT INTO TB_ALTVER (FC_OWNER, FC_REMARK) VALUES ('TB_KENNODE.' || old.FN_NODEID, 'D');
  DELETE FROM TB_BLOB WHERE (old.FN_ATTRIBX & 255) <> 17
                        AND FN_BLOBID IN (old.FN_NODEDATA, old.FN_DIGEST);
  DELETE FROM TB_BLOB WHERE FC_OWNER = 'TB_KENNODE.' || old.FN_NODEID AND FN_BDT = 10;
  INSERT INTO TB_GARBAGE (FC_TABLENAME, FN_ROWID, FC_GBGTYPE)
    SELECT 'TB_KENNODE', old.FN_NODEID, 'PURE_TEXT' WHERE (old.FN_ATTRIBX & 255) <> 17;
END;

|Name:V1020.VW_DATABASE
-- Notebases: the view of the databases a notebase knows.
DROP VIEW IF EXISTS VW_DATABASE;
CREATE VIEW VW_DATABASE AS
SELECT NULL AS FN_COMPID,
       NULL AS FG_MACHGUID,
       NULL AS FC_DRVLET,
       NULL AS FN_VOLSN,
       s.FN_DBSID AS FN_DBID,
       s.FG_DBGUID AS FG_DBGUID,
       s.FC_NAME AS FC_DBNAME,
       s.FN_DBTYPE AS FN_DBTYPE,
       h.FN_NODEID AS FN_HOSTNODEID,
       h.FD_ENROLLDATE AS FD_ENROLLDATE
  FROM TB_DBSMRY s
  LEFT JOIN TB_KENNODE h
    ON h.FN_NODEID = (SELECT min(a.FN_NODEID) FROM TB_KENNODE a
                       WHERE a.FC_XDATA > '' AND (a.FN_ATTRIBX & 255) = 23
                         AND instr(a.FC_XDATA, '|RefUri=' || s.FG_DBGUID || '/0|') > 0)
UNION ALL
SELECT c.FN_COMPID,
       c.FG_MACHGUID,
       n.FC_TITLE,
       n.FN_NODEDATA,
       n.FN_NODEID,
       n.FG_ORIGBASE,
       n.FC_TITLE,
       17,
       n.FN_NODEID,
       n.FD_ENROLLDATE
  FROM TB_KENNODE n
  JOIN TB_COMPINFO c ON c.FG_MACHGUID = n.FC_SOURCE
 WHERE n.FN_PNODEID = -92 AND n.FD_ENROLLDATE IS NOT NULL;

|Name:V1020.LINESEP
-- Notebases: list values were separated by "|", from now on by line breaks (CR LF).
UPDATE TB_SYSCONF SET FC_VALUE = replace(FC_VALUE, '|', char(13, 10))
 WHERE FC_NAME IN ('USR.PostExitCmds', 'SYS.SearchSvc') AND instr(FC_VALUE, '|') > 0;
UPDATE TB_COMPINFO SET FC_EXCFOLDERS = replace(FC_EXCFOLDERS, '|', char(13, 10))
 WHERE instr(FC_EXCFOLDERS, '|') > 0;

|Name:V1020.KENLABEL_RECREATE_TRI
-- Notebases: the label triggers keep every comment's label list well formed.
DROP TRIGGER IF EXISTS TR_KENLABEL_DEL;
DROP TRIGGER IF EXISTS TR_KENLABEL_UPT;
CREATE TRIGGER TR_KENLABEL_UPT AFTER UPDATE ON TB_KENLABEL FOR EACH ROW
  WHEN new.FN_ALTVER = old.FN_ALTVER
BEGIN
  INSERT INTO TB_ALTVER (FC_OWNER, FC_REMARK) VALUES ('TB_KENLABEL.' || new.FN_LBLID, 'U');
  UPDATE TB_KENLABEL SET FN_ALTVER = last_insert_rowid(), FD_UPDATION = CURRENT_TIMESTAMP
   WHERE FN_LBLID = new.FN_LBLID;
  UPDATE TB_COMMENT SET FN_TAG = -FN_TAG
   WHERE instr(FC_LABEL, ';' || new.FN_LBLID || ';') > 0;
END;
CREATE TRIGGER TR_KENLABEL_DEL AFTER DELETE ON TB_KENLABEL FOR EACH ROW
BEGIN
  INSERT INTO TB_ALTVER (FC_OWNER, FC_REMARK) VALUES ('TB_KENLABEL.' || old.FN_LBLID, 'D');
  UPDATE TB_COMMENT SET FC_LABEL = replace(FC_LABEL, ';' || old.FN_LBLID || ';', ';')
   WHERE instr(FC_LABEL, ';' || old.FN_LBLID || ';') > 0;
END;
